// Short notices in the bottom-right corner, above the dock.

const ERROR_MS = 9000;
const OTHER_MS = 4500;
const FADE_MS = 260;

/**
 * Shows a toast: the title in bold, the text under it, one button per [label, fn] action.
 * An action runs its function and closes the toast; a click elsewhere on it closes it;
 * it closes by itself after 9 s ("error") or 4.5 s ("info", "ok").
 */
export function showToast(title, text = "", kind = "info", actions = []) {
  const box = document.createElement("div");
  // Nobody sees a toast come in while the window is hidden (before it is first shown, too).
  box.className = document.hidden ? `toast ${kind} arrived` : `toast ${kind}`;
  box.setAttribute("role", kind === "error" ? "alert" : "status");

  const heading = document.createElement("strong");
  heading.textContent = title;
  box.append(heading);
  if (text) {
    const body = document.createElement("div");
    body.className = "toast-text";
    body.textContent = text;
    box.append(body);
  }

  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    clearTimeout(timer);
    box.classList.add("out");
    setTimeout(() => box.remove(), FADE_MS);
  };

  if (actions.length > 0) {
    const row = document.createElement("div");
    row.className = "toast-actions";
    for (const [label, run] of actions) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "btn";
      button.textContent = label;
      button.addEventListener("click", (event) => {
        event.stopPropagation();
        try {
          run();
        } finally {
          close();
        }
      });
      row.append(button);
    }
    box.append(row);
  }

  box.addEventListener("click", close);
  const timer = setTimeout(close, kind === "error" ? ERROR_MS : OTHER_MS);
  (document.getElementById("toasts") ?? document.body).append(box);
  return box;
}
