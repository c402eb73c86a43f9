// Output lines waiting to be drawn (the journal's and the server console's): a bounded queue
// that tells where it dropped lines. Pure: no DOM, no bridge.
//
// A flood brings a hundred thousand lines a second, nearly all of them dropped before they
// are drawn, so taking a line costs two slots of a ring and nothing the script engine must
// collect: no object per line, no array that grows and is copied.

/**
 * Entries not drawn yet, oldest first, each with a `stamp` of its own (the journal's time).
 * Beyond `bound` (the note included) or, with `charsOf`, beyond `maxChars` characters, the
 * oldest go, and a note made by `note(skipped, source)` is taken out first in their place:
 * `skipped` counts every line they stood for (`linesOf`: a note of the launcher's among them
 * adds the lines it told of), `source` is theirs (`sourceOf`; "" when they had more than one).
 */
export class LineQueue {
  #capacity;
  #note;
  #linesOf;
  #sourceOf;
  #charsOf;
  #maxChars;
  #entries;
  #stamps;
  #head = 0; // the oldest entry's slot
  #count = 0;
  #chars = 0;
  #skipped = 0; // lines dropped since the last note taken out
  #sources = new Set();

  constructor({ bound, note, linesOf = () => 1, sourceOf = () => "", charsOf = null, maxChars = Infinity }) {
    this.#capacity = bound - 1; // a slot for the note
    this.#note = note;
    this.#linesOf = linesOf;
    this.#sourceOf = sourceOf;
    this.#charsOf = charsOf;
    this.#maxChars = maxChars;
    this.#entries = new Array(this.#capacity).fill(null);
    this.#stamps = new Array(this.#capacity).fill(null);
  }

  /** The entries waiting, the note included. */
  get length() {
    return this.#count + (this.#skipped > 0 ? 1 : 0);
  }

  /** Takes one entry, dropping the oldest beyond the bounds. */
  push(entry, stamp) {
    if (this.#count === this.#capacity) this.#dropOldest();
    const end = this.#head + this.#count;
    const slot = end < this.#capacity ? end : end - this.#capacity;
    this.#entries[slot] = entry;
    this.#stamps[slot] = stamp;
    this.#count += 1;
    if (this.#charsOf) {
      this.#chars += this.#charsOf(entry);
      while (this.#chars > this.#maxChars && this.#count > 1) this.#dropOldest();
    }
  }

  /** Takes out the `limit` oldest entries, the note first: `visit(entry, stamp)` for each (the
   *  note has no stamp). */
  drain(limit, visit) {
    let left = limit;
    if (this.#skipped > 0 && left > 0) {
      const sources = [...this.#sources];
      visit(this.#note(this.#skipped, sources.length === 1 ? sources[0] : ""), undefined);
      this.#skipped = 0;
      this.#sources.clear();
      left -= 1;
    }
    for (; left > 0 && this.#count > 0; left -= 1) {
      const entry = this.#entries[this.#head];
      const stamp = this.#stamps[this.#head];
      this.#removeOldest();
      visit(entry, stamp);
    }
  }

  clear() {
    while (this.#count > 0) this.#removeOldest();
    this.#skipped = 0;
    this.#sources.clear();
  }

  #dropOldest() {
    const entry = this.#entries[this.#head];
    this.#skipped += this.#linesOf(entry);
    this.#sources.add(this.#sourceOf(entry));
    this.#removeOldest();
  }

  #removeOldest() {
    const slot = this.#head;
    if (this.#charsOf) this.#chars -= this.#charsOf(this.#entries[slot]);
    this.#entries[slot] = null;
    this.#stamps[slot] = null;
    this.#head = slot + 1 === this.#capacity ? 0 : slot + 1;
    this.#count -= 1;
  }
}
