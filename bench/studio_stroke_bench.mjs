// Stroke benchmark of the profile studio: the built page (web/dist, `npm run build` first) in
// headless Chromium on its software renderer (SwiftShader), with the page suites' fake bridge.
// A brush stroke sweeps the whole player on the 3D viewer, one pointer move per display
// frame, and the frames per second of that stroke are printed beside those of the idle viewer
// and of the page with no viewer drawing, measured in the same run. The target is 30 frames per second or more during the stroke.
//
//   node bench/studio_stroke_bench.mjs [seconds | --quick]
// `--quick`: half a second per measurement and nothing printed; it fails when the stroke
// painted nothing or the page reported a problem.

import { closeBrowser, javaBuild, openPage, snapshotOf, startServer } from "../tests/web/support.mjs";

const quick = process.argv[2] === "--quick";
const seconds = quick ? 0.5 : Number(process.argv[2] ?? 4);
const snapshot = snapshotOf({ current: javaBuild, ready: true });
const answers = {
  snapshot: { ok: snapshot },
  get_profile: { ok: { revision: 0, model: "classic", skin: null, cape: null, cape_code: null } },
  app_update_check: { ok: null },
  check_updates: { ok: { launcher: null, news: [], error: "", policy: null } },
  account_restore: { ok: { id: 7, nickname: "Steve_42" } },
  save_settings: { ok: snapshot.settings },
  check_source: { ok: { found: false, label: "", path: "", error: "", update: false } },
  ping_server: { ok: { online: false } },
};

const server = await startServer();
const session = await openPage(server, { answers, viewers3d: true });
const { page } = session;
await page.waitForFunction(() => !document.querySelector("#profile-account-name.pixel-pending"));
await page.click('.nav [data-page="profile"]');
await page.waitForSelector("#skin-viewer-box.viewer-ready");
await page.waitForTimeout(500);

// Runs in the page: counts display frames for `ms`; with `sweep`, a pressed pointer moves
// across the whole player, one step per frame, in rows from the head down to the feet.
const measure = (args) =>
  page.evaluate(
    ({ ms, sweep }) =>
      new Promise((resolve) => {
        const canvas = document.getElementById("skin-viewer");
        const r = canvas.getBoundingClientRect();
        const point = (i) => {
          const rows = 24;
          const perRow = 20;
          const row = Math.floor(i / perRow) % rows;
          const col = i % perRow;
          const x = r.left + r.width * (0.3 + (0.4 * (row % 2 ? perRow - 1 - col : col)) / (perRow - 1));
          const y = r.top + r.height * (0.12 + (0.76 * row) / (rows - 1));
          return { clientX: x, clientY: y, bubbles: true, pointerId: 1, button: 0, buttons: 1, isPrimary: true };
        };
        let frames = 0;
        let step = 0;
        const start = performance.now();
        // The stroke starts on the body's front, in the middle of the stage.
        const middle = { ...point(0), clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
        if (sweep) canvas.dispatchEvent(new PointerEvent("pointerdown", middle));
        const tick = () => {
          frames += 1;
          if (sweep) window.dispatchEvent(new PointerEvent("pointermove", point((step += 1))));
          if (performance.now() - start < ms) requestAnimationFrame(tick);
          else {
            if (sweep) window.dispatchEvent(new PointerEvent("pointerup", point(step)));
            resolve({ fps: (frames * 1000) / (performance.now() - start), moves: step });
          }
        };
        requestAnimationFrame(tick);
      }),
    args,
  );

await page.click('.nav [data-page="settings"]');
const bare = await measure({ ms: seconds * 1000, sweep: false });
await page.click('.nav [data-page="profile"]');
await page.click('#tool-row [data-tool="brush"]');
await page.waitForTimeout(300);
const idle = await measure({ ms: seconds * 1000, sweep: false });
const stroke = await measure({ ms: seconds * 1000, sweep: true });
const edited = await page.$eval("#unsaved", (n) => !n.hidden);
const renderer = await page.evaluate(() => {
  const gl = document.createElement("canvas").getContext("webgl2");
  const info = gl?.getExtension("WEBGL_debug_renderer_info");
  return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "unknown";
});

if (quick) {
  const broken = [...session.problems];
  if (!edited) broken.push("the stroke painted nothing");
  if (broken.length) {
    console.error(broken.join("\n"));
    process.exitCode = 1;
  }
} else {
  console.log(`renderer: ${renderer}`);
  console.log(`no viewer drawing: ${bare.fps.toFixed(1)} frames/s`);
  console.log(`idle viewer: ${idle.fps.toFixed(1)} frames/s`);
  console.log(`stroke across the skin: ${stroke.fps.toFixed(1)} frames/s over ${stroke.moves} pointer moves${edited ? "" : " (nothing was painted)"}`);
  console.log(`ratio stroke / idle: ${(stroke.fps / idle.fps).toFixed(2)} (target: 30 frames/s or more)`);
  if (session.problems.length) console.error(session.problems.join("\n"));
}
await session.close();
await closeBrowser();
await server.close();
