// The local server's console on the page: a bounded store of lines and its drawing. A server
// can print tens of thousands of lines a second, so a line only joins the store when it
// arrives; elements are made, dropped and counted once per animation frame, for the lines
// that are still kept then, and the filter is applied to new lines alone (a filter change
// walks the kept lines once). Lines beyond the bounds before a frame (many of the launcher's
// calls can come within one) go undrawn, and one line in their place says how many, counting
// the lines of the launcher's own notes among them, so every hole in the console is told. Lines
// are drawn as markup and dropped untouched (see dom.js), so their memory goes as they leave,
// and only while the console's page is shown.

import { removeFirstChildren, textMarkup } from "./dom.js";
import { LineQueue } from "./lineQueue.js";
import { levelShown, logLevel } from "./serverModel.js";

export const MAX_LINES = 3000;
export const MAX_CHARS = 1 << 20; // text kept in all, so long lines cannot grow memory unbounded
export const MAX_LINE_CHARS = 4096;
/** The start of the line that stands where lines were dropped before they were drawn. */
export const SKIPPED_NOTE = "[Cubrel] Консоль не успевала: пропущено строк: ";

/** One kept line; its lower-case text is made once a search needs it. A note (the launcher's,
 *  which names the lines it could not send as `dropped`, or the console's own) keeps the
 *  count as `skipped`. */
function record(line, dropped) {
  const raw = String(line);
  const text = raw.length > MAX_LINE_CHARS ? `${raw.slice(0, MAX_LINE_CHARS)}…` : raw;
  const entry = { text, lower: null, level: logLevel(text) };
  if (Number.isSafeInteger(dropped) && dropped > 0) entry.skipped = dropped;
  return entry;
}

export class ServerConsole {
  #box;
  #onCount;
  // Lines not drawn yet; beyond the bounds the oldest go behind a note of their count.
  #pending = new LineQueue({
    bound: MAX_LINES,
    note: (skipped) => record(`${SKIPPED_NOTE}${skipped}`, skipped),
    linesOf: (entry) => entry.skipped ?? 1,
    charsOf: (entry) => entry.text.length,
    maxChars: MAX_CHARS,
  });
  #drawn = []; // oldest first, each the box's child of its place
  #drawnChars = 0;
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

  /** Takes one line (`dropped`: the count of the launcher's note); it is drawn with the next
   *  frame. */
  append(line, dropped) {
    this.#pending.push(record(line, dropped));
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
    const fresh = [];
    this.#pending.drain(Infinity, (entry) => fresh.push(entry));
    if (fresh.length > 0) {
      this.#dropDrawn(fresh);
      let markup = "";
      for (const entry of fresh) {
        markup += this.#markup(entry);
        this.#drawn.push(entry);
        this.#drawnChars += entry.text.length;
      }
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
    for (let i = 0; i < this.#drawn.length; i += 1) {
      const shown = this.#passes(this.#drawn[i]);
      if (nodes[i].hidden === shown) nodes[i].hidden = !shown;
      if (shown) this.#shown += 1;
    }
    this.#onCount(this.#shown);
  }

  /** Empties the screen, lines not yet drawn included. */
  clear() {
    this.#pending.clear();
    this.#drawn = [];
    this.#drawnChars = 0;
    this.#shown = 0;
    this.#box.replaceChildren();
    this.#onCount(0);
  }

  scrollToEnd() {
    this.#box.scrollTop = this.#box.scrollHeight;
  }

  /** The kept lines, oldest first (drawn or not). */
  get size() {
    return this.#drawn.length + this.#pending.length;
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

  /** Drops the oldest drawn lines, with their elements, so that they and `fresh` keep within
   *  the bounds: the console's first lines go as a player would see them scroll away. */
  #dropDrawn(fresh) {
    const drawn = this.#drawn;
    let over = this.#drawnChars - MAX_CHARS;
    for (const entry of fresh) over += entry.text.length;
    let drop = Math.max(0, drawn.length + fresh.length - MAX_LINES);
    let chars = 0; // of the lines dropped
    for (let i = 0; i < drop; i += 1) chars += drawn[i].text.length;
    while (chars < over && drop < drawn.length) chars += drawn[drop++].text.length;
    if (drop === 0) return;
    // Every drawn line shows as the filter now set says.
    for (let i = 0; i < drop; i += 1) if (this.#passes(drawn[i])) this.#shown -= 1;
    removeFirstChildren(this.#box, drop);
    drawn.splice(0, drop);
    this.#drawnChars -= chars;
  }
}
