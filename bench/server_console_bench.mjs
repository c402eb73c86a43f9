// The server panel's console under a flood: 20,000 lines in one second, fed as "server-log"
// events in small bursts, into the built page in headless Chromium. Baseline in the same run:
// the same lines appended one element per line with the filter applied to every kept line after
// each one (the plain way), in a console box of the same page; the plain way gets 15 s. Prints
// the lines absorbed per second, frames drawn, the worst gap between frames and how long after
// the last line the page caught up, with ratios.
//   node bench/server_console_bench.mjs [--quick]   (after `npm run build` in web/)
// `--quick`: 1,000 lines, the plain way gets 2 s, and nothing is printed; it fails when the
// page took no line or reported a problem.
import { closeBrowser, javaBuild, openPage, snapshotOf, startServer } from "../tests/web/support.mjs";

const quick = process.argv.includes("--quick");
const LINES = quick ? 1000 : Number(process.env.LINES ?? 20000);
const CAP_MS = quick ? 2000 : 15000; // the plain way gets this long, then its rate is taken from what it did
const BURSTS = Number(process.env.BURSTS ?? 100); // 100: one burst every 10 ms

const snapshot = snapshotOf({ admin: true, current: javaBuild, ready: true });
const answers = {
  snapshot: { ok: snapshot },
  get_profile: { ok: { revision: 0, model: "classic", skin: null, cape: null, cape_code: null } },
  app_update_check: { ok: null },
  check_updates: { hold: true },
  account_restore: { ok: { id: 7, nickname: "Alex" } },
  save_settings: { ok: snapshot.settings },
  check_source: { ok: { found: false, label: "", path: "", error: "", update: false } },
  ping_server: { ok: { online: false } },
  server_config: { ok: { port: 25565, motd: "", max_players: 20, game_mode: "survival", difficulty: "normal", seed: "", view_distance: 10, pvp: true, allow_flight: false, eula: true } },
  server_status: { ok: { phase: "running", players: [], uptime_secs: 0, port: 25565, addresses: ["127.0.0.1:25565"], last_exit: null } },
};

/** Runs in the page: feeds the lines to `sink` in bursts and watches the frames. */
function flood([lines, bursts, plain, capMs]) {
  const box = document.getElementById("srv-console");
  let sink = (line) => window.__fake.emit("server-log", { line });
  if (plain) {
    // One element per line, the bound kept, and the filter walked over every line each time.
    box.replaceChildren();
    const search = "";
    sink = (line) => {
      const node = document.createElement("span");
      node.className = "log-line game";
      node.textContent = `${line}\n`;
      box.append(node);
      while (box.childElementCount > 3000) box.firstChild.remove();
      let shown = 0;
      for (const child of box.children) {
        child.hidden = !child.textContent.toLowerCase().includes(search);
        if (!child.hidden) shown += 1;
      }
      document.getElementById("srv-log-count").textContent = String(shown);
      box.scrollTop = box.scrollHeight;
    };
  }
  return new Promise((resolve) => {
    const frames = [];
    let fed = 0;
    let lastLineAt = 0;
    const onFrame = (t) => {
      frames.push(t);
      if (fed < lines || t - lastLineAt < 200) {
        requestAnimationFrame(onFrame);
        return;
      }
      {
        let worst = 0;
        for (let i = 1; i < frames.length; i += 1) worst = Math.max(worst, frames[i] - frames[i - 1]);
        const start = frames[0];
        const drawn = frames.filter((f) => f <= lastLineAt).length;
        const span = lastLineAt - start;
        resolve({ lines: fed, frames: drawn, worst, caughtUp: (frames.find((f) => f >= lastLineAt) ?? lastLineAt) - lastLineAt, span, rate: (fed / span) * 1000 });
      }
    };
    requestAnimationFrame(onFrame);
    const began = performance.now();
    const burst = () => {
      const n = Math.ceil(lines / bursts);
      for (let i = 0; i < n && fed < lines; i += 1, fed += 1) sink(`[12:00:00] [Server thread/INFO]: tick ${fed} ${fed % 9 === 0 ? "WARN slow" : "ok"}`);
      lastLineAt = performance.now();
      if (lastLineAt - began > capMs) lines = fed;
      // The next burst is due on the schedule, not 10 ms after this one's work.
      const due = began + (fed / Math.ceil(lines / bursts)) * (1000 / bursts);
      if (fed < lines) setTimeout(burst, Math.max(0, due - performance.now()));
    };
    setTimeout(burst, 0);
  });
}

const server = await startServer();
const session = await openPage(server, { answers });
const { page } = session;
await session.waitForCalls((calls) => calls.some((c) => c.name === "server_status"), "the panel");
await page.click('.nav [data-page="server"]');
await page.click('[data-server-tab="console"]');

const batched = await page.evaluate(flood, [LINES, BURSTS, false, Infinity]);
const plain = await page.evaluate(flood, [LINES, BURSTS, true, CAP_MS]);
const row = (name, r) =>
  `${name.padEnd(8)} ${String(r.lines).padStart(6)} lines in ${r.span.toFixed(0).padStart(6)} ms (${r.rate.toFixed(0).padStart(6)} lines/s), ${String(r.frames).padStart(4)} frames, worst gap ${r.worst.toFixed(0).padStart(5)} ms, caught up ${r.caughtUp.toFixed(0)} ms later`;
if (quick) {
  const broken = [...session.problems];
  if (!(batched.lines > 0 && plain.lines > 0)) broken.push(`lines taken: batched ${batched.lines}, plain ${plain.lines}`);
  if (broken.length) {
    console.error(broken.join("\n"));
    process.exitCode = 1;
  }
} else {
  console.log(`${LINES} console lines offered in ${BURSTS} bursts over one second`);
  console.log(row("batched", batched));
  console.log(row("plain", plain));
  console.log(`ratio batched/plain: ${(batched.rate / plain.rate).toFixed(1)}x the lines per second, ${(plain.worst / batched.worst).toFixed(1)}x shorter worst frame gap`);
}
await session.close();
await closeBrowser();
await server.close();
