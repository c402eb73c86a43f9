// The launcher's windows as the X server and the window manager see them (by their role:
// "main", or "message" for a native message box), and real pointer and key input through
// XTest (xdotool): a press travels through the X server, GTK, WebKit and the page's own hit
// testing as a player's does, unlike WebDriver's input, which WebKit makes up inside itself.
import { runCommand } from "./peers.mjs";
import { waitFor } from "./session.mjs";

const xdotool = async (desktop, ...args) => (await runCommand("xdotool", args.map(String), desktop.env)).out;

/** The X ids of the launcher's windows of `role`, mapped or not. */
export async function windowsOf(desktop, role) {
  const ids = (await xdotool(desktop, "search", "--name", "^Cubrel$")).split("\n").filter(Boolean);
  const found = [];
  for (const id of ids) {
    const { out } = await runCommand("xprop", ["-id", id, "WM_WINDOW_ROLE"], desktop.env);
    if (out.includes(`= "${role}"`)) found.push(id);
  }
  return found;
}

/** The one window of `role`, once it exists. */
export async function windowOf(desktop, role) {
  return waitFor(`the window "${role}"`, async () => {
    const ids = await windowsOf(desktop, role);
    return ids.length === 1 ? ids[0] : null;
  });
}

/** Where the window's inside is on the screen and its size: { x, y, width, height }. */
export async function geometry(desktop, id) {
  const out = await xdotool(desktop, "getwindowgeometry", "--shell", id);
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, "m").exec(out)?.[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

/** What the window manager made of the window: minimized (iconic), maximized, shown. */
export async function windowState(desktop, id) {
  const { out } = await runCommand("xprop", ["-id", id, "WM_STATE", "_NET_WM_STATE"], desktop.env);
  const info = await runCommand("xwininfo", ["-id", id], desktop.env);
  return {
    iconic: /window state: Iconic/.test(out),
    maximized: /_NET_WM_STATE_MAXIMIZED_VERT/.test(out) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(out),
    viewable: /Map State: IsViewable/.test(info.out),
  };
}

/** The screen point at the centre of the page's element `selector` in the window `id`. */
export async function screenPoint(desktop, driver, id, selector) {
  const box = await driver.evaluate(`const box = document.querySelector(args[0]).getBoundingClientRect();
    return [box.x + box.width / 2, box.y + box.height / 2];`, selector);
  const at = await geometry(desktop, id);
  return [Math.round(at.x + box[0]), Math.round(at.y + box[1])];
}

// Each action with the real pointer puts it back in the screen's corner afterwards
// (Desktop.parkPointer says why).

/** A click of the left button at a screen point. */
export async function clickAt(desktop, [x, y]) {
  await xdotool(desktop, "mousemove", "--sync", x, y, "click", "1");
  await desktop.parkPointer();
}

/** `notches` turns of the wheel away from the player (scrolling up) at a screen point. */
export async function wheelUpAt(desktop, [x, y], notches) {
  await xdotool(desktop, "mousemove", "--sync", x, y, "click", "--repeat", notches, "--delay", 30, "4");
  await desktop.parkPointer();
}

/** A click of the left button on the page's element `selector`, where it is drawn. */
export async function clickElement(desktop, driver, id, selector) {
  await clickAt(desktop, await screenPoint(desktop, driver, id, selector));
}

/**
 * Presses the left button at `from` (a screen point), moves the pointer by `by` and lets go:
 * resolves with the window's place once it has followed. The move begins only once the page
 * has asked the shell for it, so the pointer goes on moving (by a pixel back and forth) until
 * the window is where the pointer is.
 */
export async function dragWindow(desktop, id, from, by) {
  const start = await geometry(desktop, id);
  await xdotool(desktop, "mousemove", "--sync", from[0], from[1], "mousedown", "1");
  let step = 0;
  try {
    await waitFor("the window to follow the pointer", async () => {
      step ^= 1;
      await xdotool(desktop, "mousemove", from[0] + by[0] + step, from[1] + by[1]);
      const at = await geometry(desktop, id);
      return Math.abs(at.x - start.x - by[0]) <= 1 && at.y - start.y === by[1];
    }, 60000);
  } finally {
    await xdotool(desktop, "mouseup", "1");
    await desktop.parkPointer();
  }
  return geometry(desktop, id);
}

/** Gives the window the keyboard and presses `key` there ("Escape", "Return"). */
export async function pressKey(desktop, id, key) {
  await xdotool(desktop, "windowfocus", "--sync", id, "key", key);
}

/** Asks the window manager to minimize the window. */
export async function minimize(desktop, id) {
  await xdotool(desktop, "windowminimize", "--sync", id);
}

/** Asks the window manager to show a minimized window again. */
export async function activate(desktop, id) {
  await xdotool(desktop, "windowactivate", id);
}
