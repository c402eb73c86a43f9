// The journal's lines: "log" events kept as they came until they are drawn, and the note
// standing for lines that were lost. Pure: no DOM, no bridge.

/** The start of the line that stands where the journal dropped lines before drawing them. */
export const SKIPPED_NOTE = "[Cubrel] Журнал не успевал: пропущено строк: ";

const sourceOf = (event) => (event?.source === "game" ? "game" : "launcher");

/** The lines a "log" event stands for: the launcher's note of lines it could not send
 *  carries their count as `dropped`; any other event is one line. */
function droppedOf(event) {
  const dropped = event?.dropped;
  return Number.isSafeInteger(dropped) && dropped > 0 ? dropped : 0;
}

/** How the journal's queue reads a kept "log" event. */
export const logEventLines = { linesOf: (event) => droppedOf(event) || 1, sourceOf };

/** A "log" event {source, line, dropped?} kept at `time`, as the journal draws it: an entry
 *  {source, text, time}, with `skipped` for the launcher's note. */
export function logEntry(event, time) {
  const entry = { source: sourceOf(event), text: String(event?.line ?? ""), time };
  const dropped = droppedOf(event);
  if (dropped) entry.skipped = dropped;
  return entry;
}

/** The journal's own note of `skipped` lines it dropped, of `source` ("" for both). */
export const journalNote = (skipped, source, time) => ({ source, skipped, time });

/** The text of an entry as the journal shows it after its time. */
export const entryText = (entry) => entry.text ?? `${SKIPPED_NOTE}${entry.skipped}`;
