// The page's own title bar: the only way to move, minimize, maximize or close the
// undecorated window. A modal dialog makes everything outside itself inert, so while one is
// open the title bar moves into the topmost one and is shown there as a manual popover: in
// the top layer above the dialog and its backdrop, where it sits exactly as before, untouched
// by the dialog's own position, transform and opacity.

import { windowOp } from "./api.js";
import { byId } from "./dom.js";

/** The topmost of the open modal dialogs; `opened` holds them in the order they opened. */
function topModal(opened) {
  for (const dialog of document.querySelectorAll("dialog[open]")) {
    if (!opened.includes(dialog)) opened.push(dialog);
  }
  for (let i = opened.length; i-- > 0;) {
    const dialog = opened[i];
    if (!dialog.isConnected || !dialog.open || !dialog.matches(":modal")) opened.splice(i, 1);
  }
  return opened[opened.length - 1] ?? null;
}

/** Notes the dialogs that opened, in the order the records give. */
function noteOpened(opened, records) {
  for (const record of records) {
    const dialog = record.target;
    if (record.type !== "attributes" || !(dialog instanceof HTMLDialogElement) || !dialog.open) continue;
    const at = opened.indexOf(dialog);
    if (at >= 0) opened.splice(at, 1);
    opened.push(dialog);
  }
}

function hide(bar) {
  if (!bar.hasAttribute("popover")) return;
  if (bar.matches(":popover-open")) bar.hidePopover();
  bar.removeAttribute("popover");
}

/** Puts the title bar where it can be used: in `dialog`, the topmost modal one, or at home. */
function place(bar, home, dialog) {
  if (!dialog) {
    hide(bar);
    if (bar.previousSibling !== home) home.after(bar);
    return;
  }
  if (bar.parentNode !== dialog) dialog.append(bar);
  if (!bar.hasAttribute("popover")) bar.setAttribute("popover", "manual");
  if (!bar.matches(":popover-open")) bar.showPopover();
}

/** Keeps the title bar above every modal dialog from now on. */
function followDialogs(bar) {
  if (typeof bar.showPopover !== "function") return;
  const home = document.createComment("titlebar");
  bar.before(home);
  const opened = [];
  const follow = (records) => {
    noteOpened(opened, records);
    place(bar, home, topModal(opened));
  };
  // Dialogs open and close anywhere, and come and go as the body's children; the body's
  // other changes (console lines, say) are not watched.
  new MutationObserver(follow).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open"] });
  new MutationObserver(follow).observe(document.body, { childList: true });
}

/** Set once when the script loads: dragging, the buttons, and the bar's place under dialogs. */
export function bindTitleBar() {
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest("[data-drag-region]") || event.target.closest("button, input, select, a")) return;
    // The second press of a double click maximizes; the drag that the first one started
    // may keep the browser from seeing a dblclick at all.
    windowOp(event.detail === 2 ? "toggle_maximize" : "start_dragging").catch(() => {});
  });
  byId("win-min")?.addEventListener("click", () => windowOp("minimize").catch(() => {}));
  byId("win-max")?.addEventListener("click", () => windowOp("toggle_maximize").catch(() => {}));
  byId("win-close")?.addEventListener("click", () => windowOp("close").catch(() => {}));
  const bar = byId("titlebar");
  if (bar) followDialogs(bar);
}
