// Modal dialogs are native <dialog> elements. Those made on demand are appended to the
// document, shown modally and removed again when they close.

const escapeLocks = new WeakMap();

/** Keeps Escape from closing the dialog while locked() is true. */
export function lockEscape(dialog, locked = () => true) {
  escapeLocks.set(dialog, locked);
  dialog.addEventListener("cancel", (event) => {
    if (locked()) event.preventDefault();
  });
}

/** Installed once: an Escape keypress never reaches a locked dialog's close request. A
 *  prevented cancel event alone is not enough, as browsers force the close on a repeat. */
export function installDialogGuards() {
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape") return;
      const open = [...document.querySelectorAll("dialog[open]")];
      const top = open[open.length - 1];
      if (top && escapeLocks.get(top)?.()) event.preventDefault();
    },
    true,
  );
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

/** The buttons of `dialog` that are its own: the title bar is inside the topmost dialog while
 *  one is open (titlebar.js). */
export function dialogButtons(dialog) {
  return dialog.querySelectorAll("button:not(#titlebar *)");
}
