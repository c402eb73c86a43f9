// The journal: the "log" lines of the launcher's tasks and of the game as they arrive, at
// most 4000, with a filter by source, copy and clear. It follows new lines while the view
// is at its end.

import { byId } from "./dom.js";
import { on } from "./hub.js";
import { logLevel } from "./settingsModel.js";
import { subscribe } from "./store.js";
import { showToast } from "./toast.js";
import { formatClock } from "./util.js";

export const MAX_LINES = 4000;
const FOLLOW_PX = 30;

// Whether the view counts as being at its end; updated on every scroll.
let atEnd = true;
// One scroll per frame however many lines arrive in it.
let scrollPending = false;

function consoleBox() {
  return byId("console");
}

/** Keeps the end in view when it was there. */
function scrollConsole() {
  if (scrollPending) return;
  scrollPending = true;
  requestAnimationFrame(() => {
    scrollPending = false;
    const box = consoleBox();
    if (box && atEnd) box.scrollTop = box.scrollHeight;
  });
}

/** Shows the end of the journal, wherever the view was. */
function scrollConsoleToEnd() {
  const box = consoleBox();
  if (!box) return;
  box.scrollTop = box.scrollHeight;
  atEnd = true;
}

/** One "log" event {source, line}. */
function appendLogLine(event) {
  const box = consoleBox();
  if (!box) return;
  const source = event?.source === "game" ? "game" : "launcher";
  const line = String(event?.line ?? "");
  const node = document.createElement("div");
  node.className = ["log-line", source, logLevel(line)].filter(Boolean).join(" ");
  node.textContent = `[${formatClock(new Date())}] ${line}\n`;
  box.append(node);
  while (box.childElementCount > MAX_LINES) box.firstElementChild.remove();
  scrollConsole();
}

function setFilter(filter) {
  const box = consoleBox();
  for (const button of document.querySelectorAll("#log-filter [data-filter]")) {
    const active = button.dataset.filter === filter;
    button.classList.toggle("active", active);
    button.setAttribute("aria-pressed", String(active));
  }
  box?.classList.toggle("only-launcher", filter === "launcher");
  box?.classList.toggle("only-game", filter === "game");
  scrollConsole();
}

async function copyJournal() {
  try {
    await navigator.clipboard.writeText(consoleBox()?.innerText ?? "");
    showToast("Скопировано", "Журнал в буфере обмена", "ok");
  } catch {
    showToast("Не скопировалось", "Буфер обмена недоступен", "error");
  }
}

/** Binds the journal's controls once, when the script loads. */
export function bindJournal() {
  const box = consoleBox();
  box?.addEventListener("scroll", () => {
    atEnd = box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_PX;
  });
  for (const button of document.querySelectorAll("#log-filter [data-filter]")) {
    button.addEventListener("click", () => setFilter(button.dataset.filter));
  }
  byId("log-copy")?.addEventListener("click", () => copyJournal());
  byId("log-clear")?.addEventListener("click", () => {
    box?.replaceChildren();
    atEnd = true;
  });
  subscribe(["currentPage"], ({ currentPage }) => {
    if (currentPage === "console") scrollConsoleToEnd();
  });
  on("log", appendLogLine);
}
