// The journal's entries: a "log" event's line, or a note standing for lines that were lost.
// Pure: no DOM, no bridge.

/** The start of the line that stands where the journal dropped lines before drawing them. */
export const SKIPPED_NOTE = "[Cubrel] Журнал не успевал: пропущено строк: ";

/** One "log" event {source, line, dropped?} as an entry {source, text, time}: the launcher's
 *  note of lines it could not send carries their count as `dropped`, which the entry keeps as
 *  `skipped`, so a note that replaces it counts them too. */
export function logEntry(event, time) {
  const source = event?.source === "game" ? "game" : "launcher";
  const entry = { source, text: String(event?.line ?? ""), time };
  const dropped = event?.dropped;
  if (Number.isSafeInteger(dropped) && dropped > 0) entry.skipped = dropped;
  return entry;
}

/** The journal's own note of `skipped` lines it dropped, of `source` ("" for both). */
export const journalNote = (skipped, source, time) => ({ source, skipped, time });

/** The text of an entry as the journal shows it after its time. */
export const entryText = (entry) => entry.text ?? `${SKIPPED_NOTE}${entry.skipped}`;
