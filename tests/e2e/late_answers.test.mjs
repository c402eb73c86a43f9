// Answers that come long after their call: the real launcher holds a call's answer back for
// 0.1 s, 5 s and 25 s (a test build's stand-in command), many calls at once and round after
// round, while the page otherwise idles, as it does while a sign-in waits on a silent service.
// After every round the launcher still runs and each call got its own answer, none before
// its time.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Desktop, Driver } from "./session.mjs";

const HOLDS_MS = [100, 5000, 25000];

let desktop;
let driver;

before(async () => {
  desktop = await Desktop.start();
  driver = await Driver.onPage(desktop);
  // One script waits for a whole round; WebDriver's own limit is 30 s.
  await driver.setTimeouts({ script: 600000 });
});

after(async () => {
  await driver?.stop();
  await desktop?.stop();
});

/** Sends `count` calls for each hold at once, interleaved; answers the calls in the order
 *  their answers arrived, each as {sent, got}. */
function round(count) {
  return driver.evaluate(
    `const [holds, count] = args;
     const arrived = [];
     const calls = [];
     for (let i = 0; i < count; i++)
       for (const ms of holds) {
         const sent = { ms, i };
         const start = performance.now();
         calls.push(window.cubrel.testSend("test_answer", "", { ms, value: sent })
           .then((got) => arrived.push({ sent, got, after: performance.now() - start }),
                 (error) => arrived.push({ sent, error: error.message })));
       }
     await Promise.all(calls);
     return arrived;`,
    HOLDS_MS,
    count,
  );
}

async function stillRunning() {
  assert.equal(desktop.launcherProcesses().length, 1, "the launcher runs");
  const answer = await driver.invoke("get_profile", {});
  assert.ok("value" in answer, `a call answers at once: ${JSON.stringify(answer)}`);
}

// A busy machine may hold an answer back longer, never shorter.
function checkRound(arrived, count) {
  assert.equal(arrived.length, count * HOLDS_MS.length);
  for (const { sent, got, error, after } of arrived) {
    assert.deepEqual({ got, error }, { got: sent, error: undefined });
    assert.ok(after >= sent.ms - 5, `held ${sent.ms} ms, answered after ${after} ms`);
  }
}

test("answers held for 0.1 s, 5 s and 25 s reach their calls, many at once and round after round", async () => {
  for (const count of [20, 1, 20, 20]) {
    checkRound(await round(count), count);
    await stillRunning();
  }
});

test("a page loaded again takes no answer meant for the page before it", async () => {
  await driver.evaluate(`window.cubrel.testSend("test_answer", "", { ms: 3000, value: "old" }); return null;`);
  await driver.navigate("cubrel://app/index.html");
  await driver.pageReady();
  const answers = await driver.evaluate(
    `const got = [];
     await Promise.all([1, 2, 3].map((n) =>
       window.cubrel.testSend("test_answer", "", { ms: 4000, value: n }).then((v) => got.push(v))));
     return got.sort();`,
  );
  assert.deepEqual(answers, [1, 2, 3]);
  await stillRunning();
});
