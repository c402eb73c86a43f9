// The journal's queue of lines not drawn yet: a flood faster than the drawings leaves no
// gap untold, and each note counts every line missing at its place, those the launcher could
// not send included.

import assert from "node:assert/strict";
import { test } from "node:test";
import { SKIPPED_NOTE, entryText, journalNote, logEntry, logEventLines } from "../../web/src/journalModel.js";
import { LineQueue } from "../../web/src/lineQueue.js";

const BOUND = 4000;
const journalQueue = (bound, time) =>
  new LineQueue({ bound, note: (skipped, source) => journalNote(skipped, source, time), ...logEventLines });
/** The journal's entries the queue gives out (as journal.js draws them). */
const takeAll = (queue, limit = Infinity) => {
  const entries = [];
  queue.drain(limit, (event, time) => entries.push(time === undefined ? event : logEntry(event, time)));
  return entries;
};

/** What the journal would draw, in order, of `seconds` of a flood at `perSecond` events a
 *  second while it draws the oldest `slice` every `gapMs`: [number or {skipped, mine}].
 *  Every `launcherGapEvery`-th event is the launcher's note of `launcherGap` lines it could
 *  not send. */
function flood({ perSecond, seconds, slice = 200, gapMs = 250, launcherGapEvery = 0, launcherGap = 0 }) {
  const queue = journalQueue(BOUND, "t");
  const drawn = [];
  const draw = (limit) => {
    for (const entry of takeAll(queue, limit))
      drawn.push(entry.skipped ? { skipped: entry.skipped, mine: entry.text === undefined } : Number(entry.text));
  };
  const perGap = (perSecond * gapMs) / 1000;
  let offered = 0;
  for (let t = 0; t < (seconds * 1000) / gapMs; t += 1) {
    for (let i = 1; i <= perGap; i += 1) {
      if (launcherGapEvery && i % launcherGapEvery === 0) {
        queue.push({ source: "game", line: `пропущено строк вывода игры: ${launcherGap}`, dropped: launcherGap }, "t");
        offered += launcherGap;
      } else {
        queue.push({ source: "game", line: String(offered++) }, "t");
      }
    }
    draw(slice);
  }
  draw(Infinity); // the journal shown again: everything kept
  return { drawn, offered };
}

test("a flood the drawings cannot follow: every line drawn or counted by the notes in its place", () => {
  const rows = [
    { perSecond: 20000, dropsOwn: true },
    { perSecond: 8000, dropsOwn: true },
    { perSecond: 800, dropsOwn: false },
    { perSecond: 100, dropsOwn: false },
    // The launcher's notes of what it could not send, some of them dropped in turn.
    { perSecond: 20000, launcherGapEvery: 50, launcherGap: 1234, dropsOwn: true },
    { perSecond: 800, launcherGapEvery: 7, launcherGap: 3, dropsOwn: false },
  ];
  for (const { dropsOwn, ...row } of rows) {
    const name = JSON.stringify(row);
    const { drawn, offered } = flood({ ...row, seconds: 2 });
    let next = 0;
    let own = 0;
    let skippedBefore = 0;
    for (const item of drawn) {
      if (typeof item === "object") {
        skippedBefore += item.skipped;
        if (item.mine) own += 1;
        continue;
      }
      assert.equal(item, next + skippedBefore, `${name}: the line after ${next - 1}`);
      next = item + 1;
      skippedBefore = 0;
    }
    assert.equal(next + skippedBefore, offered, `${name}: every line up to the last drawn or counted`);
    assert.equal(own > 0, dropsOwn, `${name}: the journal's own notes: ${own}`);
  }
});

test("the note: where the lines went, of which source, and what it reads", () => {
  const queue = journalQueue(3, "12:00:01");
  const push = (source, line) => queue.push({ source, line }, "12:00:00");
  for (const line of ["a", "b", "c", "d", "e", "f", "g"]) push("game", line);
  assert.equal(queue.length, 3, "the newest two and the note");
  assert.deepEqual(takeAll(queue), [
    { source: "game", skipped: 5, time: "12:00:01" },
    { source: "game", text: "f", time: "12:00:00" },
    { source: "game", text: "g", time: "12:00:00" },
  ]);
  assert.equal(queue.length, 0);
  // Lines of both sources give a note of neither; a note taken out starts the count again.
  for (const line of ["1", "2", "3", "4", "5", "6"]) push(line === "2" ? "launcher" : "game", line);
  const [note, next] = takeAll(queue, 2);
  assert.deepEqual(note, { source: "", skipped: 4, time: "12:00:01" });
  assert.equal(next.text, "5");
  push("game", "7");
  push("game", "8");
  assert.deepEqual(takeAll(queue).map((e) => e.skipped ?? e.text), [1, "7", "8"]);
  assert.equal(entryText(note), `${SKIPPED_NOTE}4`);
  assert.equal(entryText(next), "5");
  assert.equal(SKIPPED_NOTE, "[Cubrel] Журнал не успевал: пропущено строк: ");
});

test("the launcher's note: shown as it came, and counted for what it tells of when dropped", () => {
  const text = "[Cubrel] Журнал не успевал за игрой: пропущено строк вывода игры: 900";
  assert.deepEqual(logEntry({ source: "game", line: text, dropped: 900 }, "t"), { source: "game", text, time: "t", skipped: 900 });
  assert.equal(entryText(logEntry({ source: "game", line: text, dropped: 900 }, "t")), text);
  // Only a count the launcher gave: a line that reads like a note, or a bad count, is one line.
  for (const dropped of [undefined, 0, -3, 1.5, "900", null]) {
    assert.equal(logEntry({ source: "game", line: text, dropped }, "t").skipped, undefined, String(dropped));
    assert.equal(logEventLines.linesOf({ source: "game", line: text, dropped }), 1, String(dropped));
  }
  const queue = journalQueue(3, "t");
  queue.push({ source: "game", line: "a" }, "t");
  queue.push({ source: "game", line: text, dropped: 900 }, "t");
  for (const line of ["b", "c", "d"]) queue.push({ source: "game", line }, "t");
  assert.deepEqual(takeAll(queue).map((e) => e.skipped ?? e.text), [902, "c", "d"]);
});
