// The home page's news from the update report, the reading dialog, and the prompts that
// follow the report: release-policy notices and the offer of a newer game build. Content
// changes announced by the native side reload them.

import { launcherApi } from "./api.js";
import { drawNewsArt, paintPixels } from "./background.js";
import { newsArtPixels } from "./art.js";
import { showOnDemand } from "./dialogs.js";
import { byId, h, setText } from "./dom.js";
import { oneAtATime } from "./hub.js";
import { refreshSnapshot } from "./snapshot.js";
import { state } from "./store.js";
import { runSetup } from "./tasks.js";
import { showToast } from "./toast.js";
import { formatDayMonth } from "./util.js";

const CARDS = 4;
const LEAVE_MS = 200;
const NO_NEWS = "Новостей пока нет — здесь появятся анонсы и обновления.";

const text = (value) => (typeof value === "string" ? value : "");
const tagOf = (item) => text(item?.tag) || "Новости";

/** "12 марта" for a date text; "" when it does not read as a date. */
export function newsDate(value) {
  const raw = text(value);
  if (!raw) return "";
  const date = new Date(raw);
  if (Number.isNaN(date.getTime())) return "";
  return formatDayMonth(date);
}

/** The reading dialog of one news item; the text stays plain text. */
export function openNewsDialog(item) {
  const before = document.activeElement;
  const title = text(item?.title);
  const close = h("button", { type: "button", className: "dialog-close", "aria-label": "Закрыть" }, "×");
  const dialog = h(
    "dialog",
    { className: "account-dialog news-dialog", "aria-label": title },
    close,
    h("span", { className: "tag" }, tagOf(item)),
    h("h2", { className: "pixel" }, title),
    h("p", { className: "news-dialog-text" }, text(item?.text)),
  );

  let leaving = false;
  let timer = 0;
  const done = () => {
    clearTimeout(timer);
    if (dialog.open) dialog.close();
  };
  const leave = () => {
    if (leaving) return;
    leaving = true;
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) {
      done();
      return;
    }
    dialog.classList.add("news-leaving");
    dialog.addEventListener("animationend", done, { once: true });
    timer = setTimeout(done, LEAVE_MS);
  };

  close.addEventListener("click", leave);
  dialog.addEventListener("cancel", (event) => {
    event.preventDefault(); // Escape closes it, but with the leave animation
    leave();
  });
  dialog.addEventListener("click", (event) => {
    // A click on the backdrop lands on the dialog itself, outside its box.
    if (event.target !== dialog) return;
    const box = dialog.getBoundingClientRect();
    const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) leave();
  });
  dialog.addEventListener("close", () => {
    if (before instanceof HTMLElement && before.isConnected) before.focus();
  });
  return showOnDemand(dialog);
}

function renderFeatured(item) {
  const featured = byId("featured-news");
  if (!featured) return;
  featured.classList.remove("loading");
  featured.removeAttribute("aria-busy");
  featured.hidden = !item;
  featured.onclick = item ? () => openNewsDialog(item) : null;
  if (!item) return;
  setText("featured-tag", tagOf(item));
  setText("featured-title", text(item.title));
  setText("featured-text", text(item.text));
  const art = byId("featured-art");
  if (art) paintPixels(art, newsArtPixels(`${text(item.title)}!`, 160, 60));
}

function newsCard(item) {
  const art = h("span", { className: "news-art", "aria-hidden": "true" });
  const picture = drawNewsArt(text(item.title), 64, 28);
  if (picture) art.style.backgroundImage = `url("${picture}")`;
  const date = newsDate(item.date);
  const card = h(
    "button",
    { type: "button", className: "news-card" },
    art,
    h("span", { className: "tag" }, tagOf(item)),
    h("span", { className: "news-title" }, text(item.title)),
    h("span", { className: "news-text" }, text(item.text)),
    date ? h("span", { className: "news-date" }, date) : null,
  );
  card.addEventListener("click", () => openNewsDialog(item));
  return card;
}

/** Draws the news: the first item in the featured box, up to four more as cards. */
export function renderNews(items) {
  const list = byId("news");
  const news = Array.isArray(items) ? items.filter((item) => item && typeof item === "object") : [];
  renderFeatured(news[0]);
  if (!list) return;
  list.removeAttribute("aria-busy");
  if (news.length === 0) {
    list.replaceChildren(h("p", { className: "news-empty" }, NO_NEWS));
    return;
  }
  list.replaceChildren(...news.slice(1, 1 + CARDS).map(newsCard));
}

function showPlaceholders(list) {
  list.setAttribute("aria-busy", "true");
  list.replaceChildren(...Array.from({ length: 3 }, () => h("div", { className: "pixel-news-placeholder", "aria-hidden": "true" })));
}

/** A featured box still loading has no news to wait for: it goes, and nothing animates. */
function endFeaturedLoading() {
  const featured = byId("featured-news");
  if (!featured?.classList.contains("loading")) return;
  featured.classList.remove("loading");
  featured.removeAttribute("aria-busy");
  featured.hidden = true;
}

/** Offers a newer game build when the source has one. */
export async function offerGameUpdate() {
  const source = await launcherApi.checkSource().catch(() => null);
  if (!source?.found || !source.update) return;
  showToast("Обновление игры", text(source.label), "info", [
    [
      "Обновить",
      () => {
        if (state.running || state.busy) {
          showToast("Обновление готово", "Завершите игру и дождитесь окончания текущей задачи.");
          return;
        }
        runSetup(false);
      },
    ],
  ]);
}

let lastPolicy = "";

function notePolicy(policy) {
  if (!policy || typeof policy !== "object") return;
  const json = JSON.stringify(policy);
  const previous = lastPolicy;
  lastPolicy = json;
  if (!previous || previous === json) return; // the first policy seen raises nothing
  if (policy.downloads_enabled === true) {
    offerGameUpdate();
    return;
  }
  showToast("Загрузки приостановлены", text(policy.maintenance_message) || "Следите за новостями проекта.");
}

// Asked with a snapshot since the last round began.
let withSnapshotAsked = false;

/** One round: false when the report did not come, which ends the refresh. */
async function refreshRound() {
  const withSnapshot = withSnapshotAsked;
  withSnapshotAsked = false;
  const list = byId("news");
  const placeholders = list && list.children.length === 0;
  if (placeholders) showPlaceholders(list);
  const report = await launcherApi.checkUpdates().catch(() => null);
  list?.removeAttribute("aria-busy");
  if (!report || typeof report !== "object" || text(report.error)) {
    if (list) {
      for (const node of list.querySelectorAll(".pixel-news-placeholder")) node.remove();
      // Nothing to keep: the player still learns why the list is empty, not that it failed.
      if (list.children.length === 0) list.replaceChildren(h("p", { className: "news-empty" }, NO_NEWS));
    }
    endFeaturedLoading();
    return false;
  }
  renderNews(report.news);
  if (withSnapshot) await refreshSnapshot({ quiet: true });
  notePolicy(report.policy);
  return true;
}

const refresh = oneAtATime(refreshRound, { repeatAfter: (ok) => ok });

/** Reloads the news, one refresh at a time; a caller with a snapshot during a refresh gets
 *  one more round after it. */
export function refreshNews(withSnapshot = false) {
  if (withSnapshot) withSnapshotAsked = true;
  return refresh(Boolean(withSnapshot));
}
