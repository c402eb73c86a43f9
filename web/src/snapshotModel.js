// Which part of a `snapshot` answer the page takes, worked out from counters. Pure: no DOM,
// no bridge, so the rule runs under node too.

/**
 * What the page takes of a snapshot that answered: "none" when a snapshot asked after it
 * has been taken already (answers may come in any order: one may wait for the manifest);
 * "state", everything but its settings, when a settings save was under way as it was asked
 * or was asked since (the native side may have read "settings.json" before that save
 * stored it, and the save's own answer is the page's copy); else "all".
 *
 *  asked: {snapshot, saves, saving} as the snapshot was asked: its number, the settings
 *         saves asked so far, whether one was under way;
 *  now:   {taken, saves}: the number of the last snapshot taken, the saves asked so far.
 */
export function snapshotTake(asked, now) {
  if (asked.snapshot <= now.taken) return "none";
  if (asked.saving || asked.saves !== now.saves) return "state";
  return "all";
}
