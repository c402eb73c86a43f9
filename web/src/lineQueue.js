// Output lines waiting to be drawn (the journal's and the server console's): a bounded queue
// that tells where it dropped lines. Pure: no DOM, no bridge.

/** How many lines an entry stands for: a note (an entry with `skipped`) those it tells of. */
export const linesOf = (entry) => entry.skipped ?? 1;

const charsOf = (entry) => entry.text?.length ?? 0;

/**
 * Entries not drawn yet, oldest first, each with its `text` (a note may have none). Beyond its
 * bounds (entries, and the characters of their texts) the oldest go, and one note made by
 * `note(skipped, source)` takes their place at the front: `skipped` counts every line they
 * stood for (a note among them adds what it told of, as the launcher's notes of lines it
 * never sent do), `source` is theirs ("" when they had more than one).
 */
export class LineQueue {
  #bound;
  #maxChars;
  #note;
  #entries = [];
  #chars = 0;

  constructor(bound, note, maxChars = Infinity) {
    this.#bound = bound;
    this.#note = note;
    this.#maxChars = maxChars;
  }

  get length() {
    return this.#entries.length;
  }

  /** Takes one entry; dropping costs a copy of the queue, so it waits until twice a bound. */
  push(entry) {
    this.#entries.push(entry);
    this.#chars += charsOf(entry);
    if (this.#entries.length > 2 * this.#bound || this.#chars > 2 * this.#maxChars) this.keep();
  }

  /** Keeps at most `count` entries (`count` > 1) and the characters bound, the newest, behind
   *  the note of those dropped. */
  keep(count = this.#bound) {
    const entries = this.#entries;
    let cut = entries.length - (count - 1);
    if (cut <= 1) cut = 0; // a note in place of one entry would keep as many
    let chars = this.#chars;
    for (let i = 0; i < cut; i += 1) chars -= charsOf(entries[i]);
    while (chars > this.#maxChars && cut < entries.length - 1) chars -= charsOf(entries[cut++]);
    if (cut === 0) return;
    let skipped = 0;
    const sources = new Set();
    for (let i = 0; i < cut; i += 1) {
      skipped += linesOf(entries[i]);
      sources.add(entries[i].source);
    }
    const note = this.#note(skipped, sources.size === 1 ? [...sources][0] : "");
    entries.splice(0, cut, note);
    this.#chars = chars + charsOf(note);
  }

  /** Takes the `limit` oldest entries out. */
  take(limit) {
    const taken = this.#entries.splice(0, limit);
    for (const entry of taken) this.#chars -= charsOf(entry);
    return taken;
  }

  clear() {
    this.#entries = [];
    this.#chars = 0;
  }
}
