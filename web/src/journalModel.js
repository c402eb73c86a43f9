// The journal's lines waiting to be drawn: a bounded queue that tells where it dropped lines.
// Pure: no DOM, no bridge.

/** The start of the line that stands where the journal dropped lines before drawing them. */
export const SKIPPED_NOTE = "[Cubrel] Журнал не успевал: пропущено строк: ";

/**
 * Lines not drawn yet, oldest first. Beyond its bound the oldest go, and one note entry
 * {source, skipped, time} takes their place at the front: its `skipped` counts every line
 * dropped since the last one taken, its `source` is theirs ("" when both sources lost lines).
 * Each line entry is {source, line, time}.
 */
export class LineQueue {
  #bound;
  #entries = [];

  constructor(bound) {
    this.#bound = bound;
  }

  get length() {
    return this.#entries.length;
  }

  /** Takes one entry; dropping costs a copy of the queue, so it waits until twice the bound. */
  push(entry, time) {
    this.#entries.push(entry);
    if (this.#entries.length > 2 * this.#bound) this.keep(this.#bound, time);
  }

  /** Keeps at most `count` entries (`count` > 1), the newest, behind the note of those dropped. */
  keep(count, time) {
    const cut = this.#entries.length - (count - 1);
    if (cut <= 1) return;
    let skipped = 0;
    const sources = new Set();
    for (let i = 0; i < cut; i += 1) {
      const entry = this.#entries[i];
      skipped += entry.skipped ?? 1;
      sources.add(entry.source);
    }
    const source = sources.size === 1 ? [...sources][0] : "";
    this.#entries.splice(0, cut, { source, skipped, time });
  }

  /** Takes the `limit` oldest entries out. */
  take(limit) {
    return this.#entries.splice(0, limit);
  }

  clear() {
    this.#entries = [];
  }
}

/** The text of an entry as the journal shows it after its time. */
export const entryText = (entry) => (entry.skipped ? `${SKIPPED_NOTE}${entry.skipped}` : entry.line);
