// The journal: the "log" lines of the launcher's tasks and of the game as they arrive, at
// most 4000, with a filter by source, copy and clear. It follows new lines while the view
// is at its end. A game may print hundreds of thousands of lines a second, and drawing lines
// costs layout and painting in proportion to them, so a line only joins a list when it
// arrives (with its time); while the journal is shown, the oldest 200 of the lines kept are
// drawn with a frame, the next ones never sooner than 250 ms later nor sooner than three
// times as long as that drawing took: a flood costs a few short drawings a second, and none
// while the journal is not shown (showing it draws everything kept at once). Lines that
// arrive faster than that are dropped before they are drawn, and one line in their place says
// how many.

import { byId, removeFirstChildren, textMarkup } from "./dom.js";
import { on } from "./hub.js";
import { entryText, journalNote, logEntry, logEventLines } from "./journalModel.js";
import { LineQueue } from "./lineQueue.js";
import { logLevel } from "./settingsModel.js";
import { subscribe } from "./store.js";
import { showToast } from "./toast.js";
import { formatClock } from "./util.js";

export const MAX_LINES = 4000;
const FOLLOW_PX = 30;
// The least time between two drawings, and how many times a drawing's own time must pass
// before the next one.
const DRAW_GAP_MS = 250;
const DRAW_SHARE = 3;
const BLOCK_LINES = 200;
const SLICE_LINES = 200;

// Whether the view counts as being at its end; updated on every scroll.
let atEnd = true;
// The "log" events not drawn yet, oldest first, each with its time.
const pending = new LineQueue({
  bound: MAX_LINES,
  note: (skipped, source) => journalNote(skipped, source, clockNow()),
  ...logEventLines,
});
let shown = false;
let frame = 0;
let timer = 0;
let nextDrawAt = 0; // performance.now() before which no drawing starts
let drawnLines = 0;
let shownSources = "all"; // the filter: "all", "launcher" or "game"
// The time text of the current second, made once for all the lines of that second.
let stampSecond = -1;
let stamp = "";

function consoleBox() {
  return byId("console");
}

function clockNow() {
  const now = Date.now();
  const second = Math.floor(now / 1000);
  if (second !== stampSecond) {
    stampSecond = second;
    stamp = formatClock(new Date(now));
  }
  return stamp;
}

/** Keeps the end in view when it was there. */
function followEnd(box) {
  if (atEnd) box.scrollTop = box.scrollHeight;
}

/** Shows the end of the journal, wherever the view was. */
function scrollConsoleToEnd() {
  const box = consoleBox();
  if (!box) return;
  drawPending(Infinity);
  box.scrollTop = box.scrollHeight;
  atEnd = true;
}

/** One "log" event {source, line, dropped?}: drawn with a later frame. */
function appendLogLine(event) {
  pending.push(event, clockNow());
  if (shown) scheduleDraw();
}

function scheduleDraw() {
  if (frame || timer) return;
  const wait = nextDrawAt - performance.now();
  if (wait <= 0) {
    frame = requestAnimationFrame(() => drawPending());
    return;
  }
  timer = setTimeout(() => {
    timer = 0;
    frame = requestAnimationFrame(() => drawPending());
  }, wait);
}

function cancelDraw() {
  if (frame) cancelAnimationFrame(frame);
  if (timer) clearTimeout(timer);
  frame = 0;
  timer = 0;
}

/** The lines as markup (see dom.js: their elements then carry no script objects). */
function linesMarkup(entries) {
  let markup = "";
  for (const entry of entries) {
    const line = entryText(entry);
    const classes = ["log-line", entry.source, logLevel(line)].filter(Boolean).join(" ");
    markup += `<div class="${classes}">${textMarkup(`[${entry.time}] ${line}\n`)}</div>`;
  }
  return markup;
}

/** Appends the lines `BLOCK_LINES` to a block: the journal's layout and painting cost about
 *  half of what they cost with every line a child of its own. */
function appendLines(box, entries) {
  for (let at = 0; at < entries.length; ) {
    const last = box.lastElementChild;
    const room = last ? BLOCK_LINES - last.childElementCount : 0;
    const take = entries.slice(at, at + (room > 0 ? room : BLOCK_LINES));
    if (room > 0) last.insertAdjacentHTML("beforeend", linesMarkup(take));
    else box.insertAdjacentHTML("beforeend", `<div class="log-block">${linesMarkup(take)}</div>`);
    at += take.length;
  }
  drawnLines += entries.length;
}

/** Empties the journal; its lines go at once (a block is touched by scripts, its lines never). */
function removeAll(box) {
  for (const block of box.children) block.replaceChildren();
  box.replaceChildren();
  drawnLines = 0;
}

/** Removes the `count` oldest drawn lines. */
function dropOldest(box, count) {
  if (count >= drawnLines) {
    removeAll(box);
    return;
  }
  drawnLines -= count;
  while (count > 0) {
    const block = box.firstElementChild;
    const lines = block.childElementCount;
    if (lines <= count) {
      count -= lines;
      block.replaceChildren();
      block.remove();
      continue;
    }
    removeFirstChildren(block, count);
    count = 0;
  }
}

/** Draws lines not drawn yet (`limit` of them at most, the oldest kept) and drops the oldest
 *  drawn beyond the bound. */
function drawPending(limit = SLICE_LINES) {
  cancelDraw();
  const box = consoleBox();
  const fresh = [];
  pending.drain(limit, (event, time) => fresh.push(time === undefined ? event : logEntry(event, time)));
  if (box && fresh.length > 0) {
    const started = performance.now();
    const extra = drawnLines + fresh.length - MAX_LINES;
    if (extra > 0) dropOldest(box, extra);
    appendLines(box, fresh);
    followEnd(box);
    const done = performance.now();
    nextDrawAt = done + Math.max(DRAW_GAP_MS, DRAW_SHARE * (done - started));
  }
  if (shown && pending.length > 0) scheduleDraw();
}

function setFilter(filter) {
  shownSources = filter;
  const box = consoleBox();
  for (const button of document.querySelectorAll("#log-filter [data-filter]")) {
    const active = button.dataset.filter === filter;
    button.classList.toggle("active", active);
    button.setAttribute("aria-pressed", String(active));
  }
  box?.classList.toggle("only-launcher", filter === "launcher");
  box?.classList.toggle("only-game", filter === "game");
  if (box) followEnd(box);
}

/** The text of the lines the filter shows (a note of lines of both sources shows in each). */
function visibleText() {
  const hidden = { launcher: ":not(.game)", game: ":not(.launcher)" }[shownSources] ?? "";
  const selector = `.log-line${hidden}`;
  return [...(consoleBox()?.querySelectorAll(selector) ?? [])].map((node) => node.textContent).join("");
}

async function copyJournal() {
  drawPending(Infinity);
  try {
    await navigator.clipboard.writeText(visibleText());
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
    pending.clear();
    if (box) removeAll(box);
    atEnd = true;
  });
  subscribe(["currentPage"], ({ currentPage }) => {
    shown = currentPage === "console";
    if (shown) scrollConsoleToEnd();
    else cancelDraw();
  });
  on("log", appendLogLine);
}
