// The animated background behind every page. It pauses while the window is hidden or the
// game runs, so the launcher costs nothing then.

let paused = false;

export function setBackgroundPaused(flag) {
  paused = Boolean(flag);
  document.getElementById("bg")?.classList.toggle("paused", paused);
}
