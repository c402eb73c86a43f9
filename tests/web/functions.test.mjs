// The page's shared functions, case by case.

import assert from "node:assert/strict";
import { test } from "node:test";
import { errorText, fnv1a32, formatBytes, formatClock, formatDayMonth, formatDuration, seededRandom } from "../../web/src/util.js";

test("formatBytes", () => {
  const cases = [
    [0, "0 Б"],
    [1023, "1023 Б"],
    [1024, "1.0 КБ"],
    [1536, "1.5 КБ"],
    [99.94 * 1024, "99.9 КБ"],
    [100 * 1024, "100 КБ"],
    [1023.4 * 1024, "1023 КБ"],
    [5 * 1024 ** 2, "5.0 МБ"],
    [734 * 1024 ** 2, "734 МБ"],
    [2.25 * 1024 ** 3, "2.3 ГБ"],
    [3 * 1024 ** 4, "3.0 ТБ"],
    [2048 * 1024 ** 4, "2048 ТБ"], // no unit past terabytes
  ];
  for (const [n, text] of cases) assert.equal(formatBytes(n), text, `formatBytes(${n})`);
});

test("errorText", () => {
  const cases = [
    ["Нет соединения", "Нет соединения"],
    ["", ""],
    [new Error("сломалось"), "сломалось"],
    [new TypeError("x is undefined"), "x is undefined"],
    [{ code: 5 }, '{"code":5}'],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
  ];
  for (const [value, text] of cases) assert.equal(errorText(value), text, `errorText(${String(value)})`);
  const loop = {};
  loop.self = loop;
  assert.equal(errorText(loop), "[object Object]");
});

test("formatDuration", () => {
  const cases = [
    [0, "0 с"],
    [59, "59 с"],
    [60, "1 мин 0 с"],
    [61.9, "1 мин 1 с"],
    [3599, "59 мин 59 с"],
    [3600, "1 ч 0 мин"],
    [3661, "1 ч 1 мин"],
    [90061, "25 ч 1 мин"],
  ];
  for (const [seconds, text] of cases) assert.equal(formatDuration(seconds), text, `formatDuration(${seconds})`);
});

// The reference: the same hash in exact integer arithmetic.
function fnvReference(text) {
  let hash = 2166136261n;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= BigInt(text.charCodeAt(i));
    hash = (hash * 16777619n) % 2n ** 32n;
  }
  return Number(hash);
}

test("the journal's time and the news date read as the \"ru-RU\" locale writes them", () => {
  const times = [[0, 0, 0], [0, 0, 9], [9, 5, 3], [12, 0, 0], [13, 30, 59], [23, 59, 59]];
  for (const [h, m, s] of times) {
    const date = new Date(2024, 0, 15, h, m, s);
    assert.equal(formatClock(date), date.toLocaleTimeString("ru-RU"), `${h}:${m}:${s}`);
  }
  for (let month = 0; month < 12; month += 1) {
    for (const day of [1, 9, 28]) {
      const date = new Date(2024, month, day, 23, 30);
      assert.equal(formatDayMonth(date), date.toLocaleDateString("ru-RU", { day: "numeric", month: "long" }), `${day}.${month + 1}`);
    }
  }
});

test("fnv1a32", () => {
  const known = [
    ["", 2166136261],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
  ];
  for (const [text, hash] of known) assert.equal(fnv1a32(text), hash, `fnv1a32(${JSON.stringify(text)})`);
  // Long texts overflow a float multiplication; code units above 255 are hashed whole.
  for (const text of ["Steve_42!", "Привет, мир", "🙂 эмодзи", "x".repeat(500)]) {
    assert.equal(fnv1a32(text), fnvReference(text), `fnv1a32(${JSON.stringify(text)})`);
    assert.ok(fnv1a32(text) >= 0);
  }
});

function xorshiftReference(seed, count) {
  const mask = 2n ** 32n - 1n;
  let x = BigInt(seed >>> 0) || 1n;
  const out = [];
  for (let i = 0; i < count; i += 1) {
    x ^= (x << 13n) & mask;
    x ^= x >> 17n;
    x ^= (x << 5n) & mask;
    out.push(Number(x % 10000n) / 10000);
  }
  return out;
}

test("seededRandom", () => {
  const first = seededRandom(1);
  assert.deepEqual([first(), first(), first()], [0.0369, 0.4689, 0.5461]);
  for (const seed of [0, 1, 7, 2 ** 31, 4294967295, fnv1a32("Steve_42!")]) {
    const next = seededRandom(seed);
    const values = Array.from({ length: 50 }, next);
    assert.deepEqual(values, xorshiftReference(seed, 50), `seed ${seed}`);
    assert.ok(values.every((v) => v >= 0 && v < 1), `range for seed ${seed}`);
  }
  assert.deepEqual(Array.from({ length: 5 }, seededRandom(0)), Array.from({ length: 5 }, seededRandom(1)));
});

test("one at a time: a request during a round shares the next round, which starts from the answer of the one before", async () => {
  const { oneAtATime } = await import("../../web/src/hub.js");
  const gates = [];
  let rounds = 0;
  const run = oneAtATime(() => {
    rounds += 1;
    const n = rounds;
    return new Promise((resolve) => gates.push(() => resolve(n)));
  });
  const first = run();
  const joined = run(false); // only waits for the running round
  const again = [run(true), run(true)]; // both in the one next round
  assert.equal(rounds, 1);
  gates.shift()();
  assert.deepEqual([await first, await joined], [1, 1]);
  assert.equal(rounds, 2, "the round asked for started after the first");
  gates.shift()();
  assert.deepEqual(await Promise.all(again), [2, 2]);
  assert.equal(rounds, 2);

  // A failed round still runs the one asked after it; a round whose answer ends the run drops it.
  const failing = oneAtATime(async () => {
    rounds += 1;
    throw new Error("нет");
  });
  const failed = failing();
  const after = failing(true);
  await assert.rejects(failed, /нет/);
  await assert.rejects(after, /нет/);
  assert.equal(rounds, 4);
  const ending = oneAtATime(async () => (rounds += 1) && false, { repeatAfter: (ok) => ok });
  const [a, b] = [ending(), ending(true)];
  assert.deepEqual([await a, await b], [false, false]);
  assert.equal(rounds, 5, "no round after one that ended the run");
});

test("the studio's shortcuts are physical keys, the same under every layout", async () => {
  const { shortcut } = await import("../../web/src/studioModel.js");
  const press = (code, mods = {}) => shortcut({ code, ctrlKey: false, metaKey: false, altKey: false, ...mods });
  const cases = [
    [["KeyB"], "brush"],
    [["KeyE"], "eraser"],
    [["KeyI"], "picker"],
    [["KeyF"], "fill"],
    [["Escape"], "no-tool"],
    [["KeyZ", { ctrlKey: true }], "undo"],
    [["KeyY", { ctrlKey: true }], "redo"],
    [["KeyS", { metaKey: true }], "save"],
    [["KeyB", { altKey: true }], null],
    [["KeyZ"], null],
    [["KeyB", { ctrlKey: true }], null],
    [["Digit1"], null],
  ];
  for (const [[code, mods], action] of cases) assert.equal(press(code, mods), action, `${code} ${JSON.stringify(mods ?? {})}`);
});

test("whether a profile load that answered may apply", async () => {
  const { loadVerdict } = await import("../../web/src/studioModel.js");
  const began = { load: 3, saves: 1, edits: 10 };
  const now = { ...began, saving: false, dirty: false, revision: 4 };
  const cases = [
    ["a newer revision, nothing changed", now, 5, false, "apply"],
    ["the same revision", now, 4, false, "stale"],
    ["the same revision, forced", now, 4, true, "apply"],
    ["a newer load began", { ...now, load: 4 }, 5, true, "stale"],
    ["a save runs: once more after it", { ...now, saving: true }, 5, true, "again"],
    ["a save began and finished meanwhile", { ...now, saves: 2, revision: 6 }, 5, true, "again"],
    ["a newer load began while a save runs", { ...now, load: 4, saving: true }, 5, true, "stale"],
    ["edited meanwhile", { ...now, edits: 11, dirty: true }, 5, true, "kept"],
    ["unsaved work", { ...now, dirty: true }, 5, false, "kept"],
    ["unsaved work, forced", { ...now, dirty: true }, 5, true, "apply"],
  ];
  for (const [what, state, revision, force, verdict] of cases) assert.equal(loadVerdict(began, state, revision, force), verdict, what);
});
