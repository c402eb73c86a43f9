// The page's one way to hear the native side: one listener per native event, each handing its
// payload to the page's handlers; the content topics of a burst of "content-changed" handed
// over together; and the "one at a time, run again if asked" rule of the page's repeated work.

import { launcherApi, listen } from "./api.js";

export const TOPICS_SETTLE_MS = 120;

// "content-changed" comes last: the content watch starts once it listens, so no change is
// announced before the page can hear it.
const NATIVE_EVENTS = ["progress", "log", "task-done", "game-state", "profile-updated", "account-keyring", "server-log", "server-state", "content-changed"];

const handlers = new Map(); // event -> [fn]
let topicsHandler = async () => {};
const pendingTopics = new Set();
let topicsTimer = 0;

/** Registers a page handler of a native event (not "content-changed": see onTopics). */
export function on(event, fn) {
  if (!NATIVE_EVENTS.includes(event) || event === "content-changed") throw new Error(`no native event ${event}`);
  if (!handlers.has(event)) handlers.set(event, []);
  handlers.get(event).push(fn);
}

/** Sets the one handler of content topics: a Set of the topics that arrived within 120 ms
 *  of the first of them. */
export function onTopics(fn) {
  topicsHandler = fn;
}

function dispatch(event, payload) {
  for (const fn of handlers.get(event) ?? []) fn(payload);
}

function settleTopics(topics) {
  for (const topic of Array.isArray(topics) ? topics : []) pendingTopics.add(String(topic));
  if (topicsTimer) return;
  topicsTimer = setTimeout(() => {
    topicsTimer = 0;
    const settled = new Set(pendingTopics);
    pendingTopics.clear();
    topicsHandler(settled);
  }, TOPICS_SETTLE_MS);
}

/** Listens to every native event, then starts the content watch (errors ignored); resolves
 *  once all of it is in place. */
export async function listenToEvents() {
  for (const event of NATIVE_EVENTS) {
    await listen(event, event === "content-changed" ? settleTopics : (payload) => dispatch(event, payload));
  }
  await launcherApi.startContentWatch().catch(() => {});
}

/**
 * One at a time, run again if asked. `run(again)` starts a round of `round` when none runs
 * and answers its promise. While one runs, `run(true)` asks for one more round after it and
 * answers that round's promise (every request made during one round shares the next), and
 * `run(false)` answers the running round's. A round whose answer fails `repeatAfter` drops
 * the round asked after it: its callers get the same answer.
 */
export function oneAtATime(round, { repeatAfter = () => true } = {}) {
  let running = null;
  let next = null; // {promise, resolve, reject} of the round asked for during the running one

  function start() {
    // The round starts at once: its first command goes out before the caller goes on.
    const current = new Promise((resolve) => resolve(round()));
    running = current;
    current.then(
      (answer) => finish(answer, true),
      (error) => finish(error, false),
    );
    return current;
  }

  function finish(outcome, ok) {
    running = null;
    const asked = next;
    next = null;
    if (!asked) return;
    if (ok && !repeatAfter(outcome)) asked.resolve(outcome);
    else start().then(asked.resolve, asked.reject);
  }

  const run = (again = true) => {
    if (!running) return start();
    if (!again) return running;
    if (!next) {
      let resolve;
      let reject;
      const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      next = { promise, resolve, reject };
    }
    return next.promise;
  };
  /** Whether a round has been asked for after the running one. */
  run.asked = () => next !== null;
  return run;
}
