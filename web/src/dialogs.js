// Modal dialogs are native <dialog> elements. Those made on demand are appended to the
// document, shown modally and removed again when they close.

const escapeLocks = new WeakMap();
// The open modal dialogs in the order they opened (kept by keepAboveDialogs).
const opened = [];

/** Keeps Escape from closing the dialog while locked() is true. */
export function lockEscape(dialog, locked = () => true) {
  escapeLocks.set(dialog, locked);
  dialog.addEventListener("cancel", (event) => {
    if (locked()) event.preventDefault();
  });
}

// What the page keeps above every modal dialog (the title bar, the toasts): not the dialog's
// own, so Tab passes it by.
const ABOVE = "#titlebar, #toasts";
const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

/** The controls of `dialog` that Tab stops at, in order. */
function tabStops(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.closest(ABOVE) && !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0,
  );
}

/** Tab and Shift+Tab go round the controls of the topmost modal dialog, as in any desktop
 *  dialog: never out to the title bar above it, nor out of the page. */
function keepFocusIn(dialog, event) {
  const stops = tabStops(dialog);
  event.preventDefault();
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (event.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
  stops[next].focus();
}

/** Installed once: an Escape keypress never reaches a locked dialog's close request (a
 *  prevented cancel event alone is not enough, as browsers force the close on a repeat), and
 *  Tab stays inside the topmost modal dialog. */
export function installDialogGuards() {
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" && event.key !== "Tab") return;
      const top = topModal();
      if (!top) return;
      if (event.key === "Tab") keepFocusIn(top, event);
      else if (escapeLocks.get(top)?.()) event.preventDefault();
    },
    true,
  );
}

/** The topmost of the open modal dialogs. */
function topModal() {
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
function noteOpened(records) {
  for (const record of records) {
    const dialog = record.target;
    if (record.type !== "attributes" || !(dialog instanceof HTMLDialogElement) || !dialog.open) continue;
    const at = opened.indexOf(dialog);
    if (at >= 0) opened.splice(at, 1);
    opened.push(dialog);
  }
}

function hide(element) {
  if (!element.hasAttribute("popover")) return;
  if (element.matches(":popover-open")) element.hidePopover();
  element.removeAttribute("popover");
}

/** Puts `element` where it can be used: in `dialog`, the topmost modal one, or at home. */
function place(element, home, dialog) {
  if (!dialog) {
    hide(element);
    if (element.previousSibling !== home) home.after(element);
    return;
  }
  if (element.parentNode !== dialog) dialog.append(element);
  if (!element.hasAttribute("popover")) element.setAttribute("popover", "manual");
  if (!element.matches(":popover-open")) element.showPopover();
}

/**
 * Keeps `elements` usable above every modal dialog from now on. A modal dialog makes
 * everything outside itself inert, so while one is open they move into the topmost one and
 * are shown there as manual popovers: in the top layer above the dialog and its backdrop,
 * where they sit exactly as before, untouched by the dialog's own position, transform and
 * opacity.
 */
export function keepAboveDialogs(elements) {
  const kept = elements.filter((element) => element && typeof element.showPopover === "function");
  if (kept.length === 0) return;
  const homes = kept.map((element) => {
    const home = document.createComment(element.id);
    element.before(home);
    return home;
  });
  const follow = (records) => {
    noteOpened(records);
    const top = topModal();
    kept.forEach((element, i) => place(element, homes[i], top));
  };
  // Dialogs open and close anywhere, and come and go as the body's children; the body's
  // other changes (console lines, say) are not watched.
  new MutationObserver(follow).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open"] });
  new MutationObserver(follow).observe(document.body, { childList: true });
}

/** Shows a dialog made on demand; it leaves the document when it closes. */
export function showOnDemand(dialog) {
  dialog.addEventListener("close", () => dialog.remove(), { once: true });
  document.body.append(dialog);
  dialog.showModal();
  return dialog;
}

/** Closes a dialog made on demand and takes it out of the document at once. */
export function dismiss(dialog) {
  if (dialog.open) dialog.close();
  dialog.remove();
}

/** The buttons of `dialog` that are its own: the title bar and the toasts are inside the
 *  topmost dialog while one is open (keepAboveDialogs). */
export function dialogButtons(dialog) {
  return dialog.querySelectorAll("button:not(#titlebar *):not(#toasts *)");
}
