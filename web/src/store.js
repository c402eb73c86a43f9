// The page's state: all in memory, filled from command answers and events at every start.

export const state = {
  snapshot: null, // last answer of `snapshot`
  settings: null, // the page's copy of the settings
  busy: false, // a setup or launch task runs
  running: false, // the game runs
  launching: false, // a play request is under way
  pendingUpdate: null, // offered launcher update {version, notes, publishedAt}
  installingUpdate: false,
  account: null, // signed-in account record
  accountPending: true, // the boot's account check has not finished
  currentPage: "home",
};

/** Whether the catalogue marks this build as an administrator build. */
export function isAdmin() {
  return state.snapshot?.brand?.admin === true;
}
