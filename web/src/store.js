// The page's state: all in memory, filled from command answers and events at every start.
// It changes only through `set`; a module that shows a part of it subscribes to the keys
// it draws from and redraws when they are set.

const values = {
  snapshot: null, // last answer of `snapshot`
  settings: null, // the page's copy of the settings
  busy: false, // a setup or launch task runs
  running: false, // the game runs
  launching: false, // a play request is under way
  progress: null, // the last step report of the running task, or null
  pendingUpdate: null, // offered launcher update {version, notes, publishedAt}
  installingUpdate: false,
  account: null, // signed-in account record
  accountPending: true, // the boot's account check has not finished
  currentPage: "home",
  hidden: false, // the window is hidden or minimized
};

const subscribers = []; // {keys: Set, fn}

/** The state, for reading; writing a key through it throws, so every change goes through
 *  `set` and reaches the subscribers. */
export const state = new Proxy(values, {
  set(_, key) {
    throw new Error(`state.${String(key)} is written through set()`);
  },
  deleteProperty(_, key) {
    throw new Error(`state.${String(key)} is written through set()`);
  },
});

/** Takes the patch's keys, then calls, in the order they subscribed, each subscriber of any
 *  key in the patch once (whether or not its value changed: a redraw is cheap, and a page
 *  shown again refreshes what it shows). */
export function set(patch) {
  for (const key of Object.keys(patch)) {
    if (!(key in values)) throw new Error(`unknown state key ${key}`);
  }
  Object.assign(values, patch);
  const keys = Object.keys(patch);
  for (const { keys: wanted, fn } of [...subscribers]) {
    if (!keys.some((key) => wanted.has(key))) continue;
    try {
      fn(values);
    } catch (error) {
      // One broken drawing must not keep the others from theirs; it is still reported.
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

/** Calls fn(state) whenever one of the keys is set; answers the function that stops it. */
export function subscribe(keys, fn) {
  const entry = { keys: new Set(keys), fn };
  subscribers.push(entry);
  return () => {
    const i = subscribers.indexOf(entry);
    if (i >= 0) subscribers.splice(i, 1);
  };
}

/** Whether the catalogue marks this build as an administrator build. */
export function isAdmin() {
  return values.snapshot?.brand?.admin === true;
}
