// The page's own title bar: the only way to move, minimize, maximize or close the
// undecorated window, so bindPage keeps it usable above every modal dialog (dialogs.js).

import { windowOp } from "./api.js";
import { byId } from "./dom.js";

/** Set once when the script loads: dragging and the buttons. */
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
}
