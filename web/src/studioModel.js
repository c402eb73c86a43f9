// The profile studio's rules, worked out from plain values. Pure: no DOM, no bridge, so they
// run under node too.

import { isCapeStyle } from "./skinLayout.js";

/** The parts of a `get_profile` answer: pictures as data URLs or null, the model, the cape
 *  code, and the revision (0 when missing). */
export function profileFields(answer) {
  const model = answer?.model === "slim" ? "slim" : "classic";
  const skin = typeof answer?.skin === "string" ? answer.skin : null;
  const cape = typeof answer?.cape === "string" ? answer.cape : null;
  const code = typeof answer?.cape_code === "string" ? answer.cape_code : null;
  return { revision: Number.isSafeInteger(answer?.revision) ? answer.revision : 0, model, skin, cape, code };
}

/** The cape style of a loaded look: its code, else "custom" when a cape came, else null. */
export const loadedCapeStyle = (code, hasCape) => code ?? (hasCape ? "custom" : null);

/**
 * What a profile load that has its answer may do: "stale" (drop it, answer true) when a newer
 * load began or (unless forced) its revision is the one shown; "again" (load once more, after
 * the save) when a save is under way or began since the load did: the answer may be older
 * than the save, and what asked for the load (a sign-out, say) still needs it; "kept"
 * (answer false) when the player edited since the load began or (unless forced) has unsaved
 * work; else "apply".
 *
 *  began: {load, saves, edits}, the counters when the load began;
 *  now:   {load, saves, edits, saving, dirty, revision}, the studio's now.
 */
export function loadVerdict(began, now, revision, force) {
  if (began.load !== now.load) return "stale";
  if (now.saving || began.saves !== now.saves) return "again";
  if (!force && revision === now.revision) return "stale";
  if (began.edits !== now.edits || (!force && now.dirty)) return "kept";
  return "apply";
}

/**
 * The `data` of a save, keys in their order: revision, model, then the skin as it changed
 * (`png.skin()` gives its Base64 PNG), then, when the cape changed, the cape (Base64 PNG for an
 * uploaded one, else null) and its built-in code (else null).
 */
export function saveData({ revision, model, skinChange, capeChanged, capeStyle, hasCape }, png) {
  const data = { revision, model };
  if (skinChange === "custom") data.skin = png.skin();
  else if (skinChange === "reset") data.skin = null;
  if (capeChanged) {
    data.cape = capeStyle === "custom" && hasCape ? png.cape() : null;
    data.capeCode = isCapeStyle(capeStyle) ? capeStyle : null;
  }
  return data;
}

// Physical keys, so that the shortcuts work under any keyboard layout (under the Russian one
// the key B types "и").
const CTRL_KEYS = { KeyZ: "undo", KeyY: "redo", KeyS: "save" };
const TOOL_KEYS = { KeyB: "brush", KeyE: "eraser", KeyI: "picker", KeyF: "fill" };

/** The studio's shortcut of a key press ({code, ctrlKey, metaKey, altKey}): "undo", "redo",
 *  "save", a tool's name, "no-tool" for Escape, or null. */
export function shortcut({ code, ctrlKey, metaKey, altKey }) {
  if (ctrlKey || metaKey) return CTRL_KEYS[code] ?? null;
  if (altKey) return null;
  if (code === "Escape") return "no-tool";
  return TOOL_KEYS[code] ?? null;
}
