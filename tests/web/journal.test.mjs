// The journal's queue of lines not drawn yet: a flood faster than the drawings leaves no
// gap untold.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LineQueue, SKIPPED_NOTE, entryText } from "../../web/src/journalModel.js";

const BOUND = 4000;

/** What the journal would draw, in order, of `seconds` of a flood at `perSecond` lines a
 *  second while it draws the oldest `slice` every `gapMs`: [number or {skipped}]. */
function flood({ perSecond, seconds, slice = 200, gapMs = 250 }) {
  const queue = new LineQueue(BOUND);
  const drawn = [];
  const draw = (limit) => {
    queue.keep(BOUND, "t");
    for (const entry of queue.take(limit)) drawn.push(entry.skipped ? { skipped: entry.skipped } : Number(entry.line));
  };
  const perGap = (perSecond * gapMs) / 1000;
  let offered = 0;
  for (let t = 0; t < (seconds * 1000) / gapMs; t += 1) {
    for (let i = 0; i < perGap; i += 1) queue.push({ source: "game", line: String(offered++), time: "t" }, "t");
    draw(slice);
  }
  draw(Infinity); // the journal shown again: everything kept
  return { drawn, offered };
}

test("a flood the drawings cannot follow: every line drawn or counted by the note in its place", () => {
  for (const perSecond of [20000, 8000, 800, 100]) {
    const { drawn, offered } = flood({ perSecond, seconds: 2 });
    let next = 0;
    let notes = 0;
    let skippedBefore = 0;
    for (const item of drawn) {
      if (typeof item === "object") {
        assert.equal(skippedBefore, 0, `${perSecond}/s: two notes in a row after line ${next - 1}`);
        skippedBefore = item.skipped;
        notes += 1;
        continue;
      }
      assert.equal(item, next + skippedBefore, `${perSecond}/s: the line after ${next - 1}`);
      next = item + 1;
      skippedBefore = 0;
    }
    assert.equal(next, offered, `${perSecond}/s: the last line is drawn`);
    if (perSecond <= 800) assert.equal(notes, 0, `${perSecond}/s: nothing dropped`);
    else assert.ok(notes > 0, `${perSecond}/s: lines dropped`);
  }
});

test("the note: where the lines went, of which source, and what it reads", () => {
  const queue = new LineQueue(3);
  const push = (source, line) => queue.push({ source, line, time: "12:00:00" }, "12:00:01");
  for (const line of ["a", "b", "c", "d", "e", "f"]) push("game", line);
  assert.equal(queue.length, 6, "dropping waits until twice the bound");
  push("game", "g");
  assert.deepEqual(queue.take(Infinity), [
    { source: "game", skipped: 5, time: "12:00:01" },
    { source: "game", line: "f", time: "12:00:00" },
    { source: "game", line: "g", time: "12:00:00" },
  ]);
  // A note dropped in turn adds its count to the next one; lines of both sources give a note
  // of neither.
  for (const line of ["1", "2", "3", "4", "5", "6"]) push(line === "2" ? "launcher" : "game", line);
  queue.keep(3, "12:00:02");
  queue.keep(2, "12:00:03");
  const [note, last] = queue.take(Infinity);
  assert.deepEqual(note, { source: "", skipped: 5, time: "12:00:03" });
  assert.equal(last.line, "6");
  assert.equal(entryText(note), `${SKIPPED_NOTE}5`);
  assert.equal(entryText(last), "6");
  assert.equal(SKIPPED_NOTE, "[Cubrel] Журнал не успевал: пропущено строк: ");
});
