// Stand-in page of a build without the real one: it only brings the window up.
if (window.cubrel) {
  window.cubrel.window("show").then(() => window.cubrel.window("set_focus")).catch(() => {});
}
