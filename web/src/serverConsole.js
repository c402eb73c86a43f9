// The local server's console on the page: a bounded store of lines and its drawing. A server
// can print tens of thousands of lines a second, so a line only joins the store when it
// arrives; elements are made, dropped and counted once per animation frame, for the lines
// that are still kept then, and the filter is applied to new lines alone (a filter change
// walks the kept lines once). Lines are drawn as markup and dropped untouched (see dom.js),
// so their memory goes as they leave, and only while the console's page is shown.

import { removeFirstChildren, textMarkup } from "./dom.js";
import { levelShown, logLevel } from "./serverModel.js";

export const MAX_LINES = 3000;
export const MAX_CHARS = 1 << 20; // text kept in all, so long lines cannot grow memory unbounded
export const MAX_LINE_CHARS = 4096;

/** One kept line; its lower-case text is made once a search needs it. */
function record(line) {
  const raw = String(line);
  const text = raw.length > MAX_LINE_CHARS ? `${raw.slice(0, MAX_LINE_CHARS)}…` : raw;
  return { text, lower: null, level: logLevel(text) };
}

export class ServerConsole {
  #box;
  #onCount;
  #entries = []; // oldest first; the first #drawn are drawn, each the box's child of its place
  #drawn = 0;
  #chars = 0;
  #shown = 0;
  #frame = 0;
  #level = "all";
  #search = "";
  #hidden = false;
  follow = true;

  /** `box` holds the lines; `onCount` hears the number of lines shown after each change. */
  constructor(box, onCount) {
    this.#box = box;
    this.#onCount = onCount;
  }

  /** Takes one line; it is drawn with the next frame. */
  append(line) {
    const entry = record(line);
    this.#entries.push(entry);
    this.#chars += entry.text.length;
    // Trimming costs a copy of the store, so it waits until the store is twice its bound.
    if (this.#entries.length > 2 * MAX_LINES || this.#chars > 2 * MAX_CHARS) this.#trim();
    if (!this.#hidden) this.#frame ||= requestAnimationFrame(() => this.flush());
  }

  /** Whether the console's page is shown: while it is not, lines are only kept (nobody sees
   *  them drawn, and a flood would cost its layout and memory all the same); shown again, it
   *  draws all it keeps at once. */
  setShown(shown) {
    this.#hidden = !shown;
    if (shown) this.flush();
    else if (this.#frame) {
      cancelAnimationFrame(this.#frame);
      this.#frame = 0;
    }
  }

  /** Draws what arrived since the last frame; runs by itself once per frame. */
  flush() {
    if (this.#frame) cancelAnimationFrame(this.#frame);
    this.#frame = 0;
    this.#trim();
    if (this.#drawn < this.#entries.length) {
      let markup = "";
      for (let i = this.#drawn; i < this.#entries.length; i += 1) markup += this.#markup(this.#entries[i]);
      this.#drawn = this.#entries.length;
      this.#box.insertAdjacentHTML("beforeend", markup);
    }
    this.#onCount(this.#shown);
    if (this.follow) this.scrollToEnd();
  }

  /** The level choice ("all", "warn", "err") and the search text; shows the lines that pass. */
  setFilter(level, search) {
    this.#level = level;
    this.#search = String(search ?? "").toLowerCase();
    this.#shown = 0;
    const nodes = this.#box.children;
    for (let i = 0; i < this.#drawn; i += 1) {
      const shown = this.#passes(this.#entries[i]);
      if (nodes[i].hidden === shown) nodes[i].hidden = !shown;
      if (shown) this.#shown += 1;
    }
    this.#onCount(this.#shown);
  }

  /** Empties the screen, lines not yet drawn included. */
  clear() {
    this.#entries = [];
    this.#drawn = 0;
    this.#chars = 0;
    this.#shown = 0;
    this.#box.replaceChildren();
    this.#onCount(0);
  }

  scrollToEnd() {
    this.#box.scrollTop = this.#box.scrollHeight;
  }

  /** The kept lines, oldest first (drawn or not). */
  get size() {
    return this.#entries.length;
  }

  #passes(entry) {
    if (!levelShown(this.#level, entry.level)) return false;
    if (!this.#search) return true;
    entry.lower ??= entry.text.toLowerCase();
    return entry.lower.includes(this.#search);
  }

  #markup(entry) {
    const classes = entry.level === "info" ? "log-line game" : `log-line game ${entry.level}`;
    const shown = this.#passes(entry);
    if (shown) this.#shown += 1;
    return `<span class="${classes}" data-level="${entry.level}"${shown ? "" : " hidden"}>${textMarkup(entry.text)}\n</span>`;
  }

  /** Drops the oldest lines beyond the bounds, with their elements. */
  #trim() {
    let drop = 0;
    let chars = this.#chars;
    const entries = this.#entries;
    while (entries.length - drop > MAX_LINES || (chars > MAX_CHARS && entries.length - drop > 1)) {
      chars -= entries[drop].text.length;
      drop += 1;
    }
    if (drop === 0) return;
    const drawnDropped = Math.min(drop, this.#drawn);
    // Every drawn line shows as the filter now set says.
    for (let i = 0; i < drawnDropped; i += 1) if (this.#passes(entries[i])) this.#shown -= 1;
    removeFirstChildren(this.#box, drawnDropped);
    this.#drawn -= drawnDropped;
    this.#chars = chars;
    entries.splice(0, drop);
  }
}
