// Shared by the browser suites: the built page served from web/dist on 127.0.0.1, headless
// Chromium through playwright-core, and a fake of the native bridge that records every call.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
export const distDir = path.join(webDir, "dist");

const requireFromWeb = createRequire(path.join(webDir, "package.json"));
const { chromium } = requireFromWeb("playwright-core");

// The policy the shell sends, without 'unsafe-inline' for styles: the markup needs neither
// inline script nor inline style.
const POLICY = "default-src 'self'; img-src 'self' data: https:; style-src 'self'; connect-src 'none'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

/** Every file under `dir`, by its path, read once: a suite's pages ask for the same few. */
function readTree(dir, files = new Map()) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) readTree(file, files);
    else files.set(file, fs.readFileSync(file));
  }
  return files;
}

/** Serves web/dist like the shell does: an unknown path answers with index.html. */
export async function startServer() {
  const files = readTree(distDir);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let file = path.join(distDir, path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, ""));
    if (!file.startsWith(distDir) || !files.has(file)) file = path.join(distDir, "index.html");
    const type = TYPES[path.extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = POLICY;
    res.writeHead(200, headers);
    res.end(files.get(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

/** Runs in the page before its scripts: window.cubrel with scripted answers. An answer is
 *  {ok: value}, {err: text, kind} (rejected as the shell does: an Error of the text carrying
 *  the kind, "failed" when none is given) or {hold: true} (settled later by release); a list
 *  of answers is used in turn, its last one repeating; __fake.answer replaces a script later. */
function installFakeBridge(config) {
  const failure = (answer) => Object.assign(new Error(answer.err), { kind: answer.kind ?? "failed" });
  const calls = [];
  const handlers = {};
  const held = {};
  const used = {};
  const next = (name) => {
    const script = config.answers[name];
    if (script === undefined) return { err: "Команда ещё не готова" };
    if (!Array.isArray(script)) return script;
    const i = Math.min(used[name] ?? 0, script.length - 1);
    used[name] = (used[name] ?? 0) + 1;
    return script[i];
  };
  window.__fake = {
    calls,
    emit(event, payload) {
      for (const fn of handlers[event] ?? []) fn(payload);
    },
    /** Replaces the scripted answer of a command from now on. */
    answer(name, script) {
      config.answers[name] = script;
      used[name] = 0;
    },
    /** Settles a held call of `name`: the oldest, or the one at `index` in the order sent. */
    release(name, answer, index = 0) {
      const waiting = held[name]?.splice(index, 1)[0];
      if (!waiting) return false;
      if ("err" in answer) waiting.reject(failure(answer));
      else waiting.resolve(answer.ok);
      return true;
    },
  };
  window.cubrel = {
    platform: config.platform ?? "linux",
    ...(config.gpu === undefined ? {} : { gpu: config.gpu }),
    invoke(name, args) {
      calls.push({ kind: "invoke", name, args: JSON.parse(JSON.stringify(args ?? null)), at: Math.round(performance.now()) });
      const answer = next(name);
      if (answer.hold) return new Promise((resolve, reject) => (held[name] ??= []).push({ resolve, reject }));
      return "err" in answer ? Promise.reject(failure(answer)) : Promise.resolve(structuredClone(answer.ok));
    },
    listen(event, fn) {
      calls.push({ kind: "listen", name: event });
      (handlers[event] ??= []).push(fn);
      return () => {
        handlers[event] = handlers[event].filter((f) => f !== fn);
      };
    },
    window(op) {
      calls.push({ kind: "window", name: op, at: Math.round(performance.now()) });
      return Promise.resolve();
    },
    // The picker answers the script "open_dialog" (a chosen path, or null when absent).
    openDialog(options) {
      calls.push({ kind: "dialog", name: "open_dialog", args: JSON.parse(JSON.stringify(options ?? null)) });
      if (config.answers.open_dialog === undefined) return Promise.resolve(null);
      const answer = next("open_dialog");
      return "err" in answer ? Promise.reject(failure(answer)) : Promise.resolve(structuredClone(answer.ok));
    },
  };
}

// Chromium keeps only the last --disable-features, so this one repeats Playwright's own list
// (checked at every launch) before ours: the hidden window's address-bar popup, a page of its
// own that repaints without end while any tab is open and kept a core busy through every wait.
const PLAYWRIGHT_DISABLED = [
  "AvoidUnnecessaryBeforeUnloadCheckSync", "DestroyProfileOnBrowserClose", "HttpsUpgrades",
  "HttpsFirstBalancedModeAutoEnable", "LensOverlay", "MediaRouter", "PaintHolding",
  "SuppressFullscreenFromUnfocusedView", "ThirdPartyStoragePartitioning",
  "AvoidCorsURLLoaderRestartOnRedirect", "TcpPortRandomizationWin", "OptimizationHints",
  "NetworkTimeServiceQuerying", "AimEnabled", "PreconnectToSearch", "msForceBrowserSignIn",
  "msEdgeUpdateLaunchServicesPreferredVersion",
];
const DISABLED = [...PLAYWRIGHT_DISABLED, "WebUIOmniboxPopup", "WebUIOmniboxAimPopup", "WebUIOmniboxFullPopup"];

const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  `--disable-features=${DISABLED.join(",")}`,
];

/** The command line of the browser this process started (Linux: read from /proc), looked
 *  for among all its descendants, since a wrapper script or a session may stand between;
 *  null when none is found. */
function launchedCommandLine() {
  const parents = new Map();
  const lines = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      lines.set(Number(entry), fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0"));
    } catch {
      // The process ended while it was read.
    }
  }
  const descends = (pid) => {
    for (let p = parents.get(pid), hops = 0; p && hops < 64; p = parents.get(p), hops++) if (p === process.pid) return true;
    return false;
  };
  for (const [pid, line] of lines) if (line.includes("--remote-debugging-pipe") && descends(pid)) return line;
  return null;
}

/** Throws when Playwright's own --disable-features (the first) names a feature that ours,
 *  which replaces it, leaves out. */
function checkDisabledFeatures(line) {
  if (!line) return;
  const lists = line.filter((arg) => arg.startsWith("--disable-features=")).map((arg) => arg.slice(19).split(","));
  const dropped = lists.length > 1 ? lists[0].filter((f) => f && !DISABLED.includes(f)) : [];
  if (dropped.length) throw new Error(`support.mjs: add Playwright's disabled features ${dropped.join(",")} to PLAYWRIGHT_DISABLED`);
}

let browser = null;

/** One headless Chromium per test file; Playwright starts it on a fresh temporary
 *  --user-data-dir of its own and removes it on close. */
async function sharedBrowser() {
  if (browser) return browser;
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ARGS });
  try {
    checkDisabledFeatures(launchedCommandLine());
  } catch (error) {
    await closeBrowser();
    throw error;
  }
  return browser;
}

export async function closeBrowser() {
  await browser?.close();
  browser = null;
}

/** The window's size in the shell when it opens. */
export const WINDOW = { width: 1180, height: 720 };

/** Opens the page in a new browser context (no state shared with other tests) with the
 *  fake bridge; the background is the flat one unless `background3d` is set, and the skin
 *  viewers get WebGL only when `viewers3d` is set; `viewport` is the window's size (the
 *  shell's unless given); `frameEvery` (n > 1) hands the page one display frame in n;
 *  `init` is a script (or a list of them) run before the page's own. */
export async function openPage(server, { answers = {}, platform, gpu, clock, noBridge = false, init, background3d = false, viewers3d = false, frameEvery = 1, viewport = WINDOW } = {}) {
  const context = await (await sharedBrowser()).newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) problems.push(`policy: ${message.text()}`);
  });
  // The 3D background and viewers on Chromium's software GL would slow every suite down (so
  // much, with the suites run side by side, that a toast could expire before it is read):
  // only the suites that ask for them get them; the others see the flat landscape and the
  // viewers' fallback picture.
  if (!background3d && !viewers3d) await page.addInitScript(noWebGL, {});
  else if (!background3d) await page.addInitScript(noWebGL, { only: "bg" });
  else if (!viewers3d) await page.addInitScript(noWebGL, { keep: "bg" });
  // The page's fake clock brings frames of its own.
  if (frameEvery > 1 && !clock) await page.addInitScript(fewerFrames, frameEvery);
  await page.addInitScript(recordToasts);
  for (const script of [init ?? []].flat()) await page.addInitScript(script);
  if (!noBridge) await page.addInitScript(installFakeBridge, { answers, platform, gpu });
  if (clock) await page.clock.install({ time: 0 });
  await page.goto(server.url);

  const calls = () => page.evaluate(() => window.__fake.calls);
  const invoked = async (name) => (await calls()).filter((c) => c.kind === "invoke" && c.name === name);
  return {
    page,
    calls,
    invoked,
    /** Waits (in real time) until a condition on the recorded calls holds. */
    async waitForCalls(test, what = "calls") {
      for (let i = 0; i < 200; i += 1) {
        const list = await calls();
        if (test(list)) return list;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error(`timed out waiting for ${what}: ${JSON.stringify(await calls())}`);
    },
    problems,
    async close() {
      await context.close();
    },
  };
}

/** The text of the first toast the page has shown that matched `selector` when it came and
 *  whose text holds `title`, as it was drawn then: a toast closes by itself a few seconds
 *  after it shows. */
export async function toastText(page, selector, title = "") {
  const found = await page.waitForFunction(
    ([css, part]) => window.__toastsShown.find((t) => t.node.matches(css) && t.text.includes(part))?.text,
    [selector, title]);
  return found.jsonValue();
}

// Every toast the page shows, with its text as it was drawn when it came: on a starved machine
// a toast can show and close between two looks of the test's.
function recordToasts() {
  // A toast's lines as drawn: title, text, one per button. Read from its parts, not its
  // innerText, which falls back to the bare text (no line breaks) while no layout has it.
  window.__toastText = (toast) =>
    [...toast.querySelectorAll(":scope > strong, :scope > .toast-text, :scope > .toast-actions > button")]
      .map((part) => part.textContent).join("\n");
  window.__toastsShown = [];
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.nodeType === Node.ELEMENT_NODE && node.matches(".toast")) window.__toastsShown.push({ node, text: window.__toastText(node) });
  }).observe(document, { childList: true, subtree: true });
}

/** `get_profile`'s answer for a player with no saved look. */
export const NO_LOOK = { ok: { revision: 0, model: "classic", skin: null, cape: null, cape_code: null } };

/** The RGBA texels of a picture at `url` (a data URL), decoded in the page: { width, height, data }. */
export function pictureTexels(page, url) {
  return page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    const canvas = Object.assign(document.createElement("canvas"), { width: image.width, height: image.height });
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    return { width: image.width, height: image.height, data: Array.from(ctx.getImageData(0, 0, image.width, image.height).data) };
  }, url);
}

/**
 * The bridge's answers for a signed-in `account` on a settled page drawn from `snapshot`:
 * no saved look, no updates, settings saved as they are, no build source, servers offline.
 */
export function signedInAnswers(snapshot, account) {
  return {
    snapshot: { ok: snapshot },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    check_updates: { ok: { launcher: null, news: [], error: "", policy: null } },
    account_restore: { ok: account },
    save_settings: { ok: snapshot.settings },
    check_source: { ok: { found: false, label: "", path: "", error: "", update: false } },
    ping_server: { ok: { online: false } },
  };
}

/**
 * Serves the built page for the calling suite (its before and after hooks) and answers
 * `withPage(options, body)`: opens the page with `openPage`'s options, waits for `ready`,
 * runs the body, then checks that nothing broke the page or its policy.
 */
export function pageSuite(ready = async () => {}, defaults = {}) {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await closeBrowser();
    await server.close();
  });
  return async function withPage(options, body) {
    const session = await openPage(server, { ...defaults, ...options });
    try {
      await ready(session);
      await body(session);
      assert.deepEqual(session.problems, []);
    } finally {
      await session.close();
    }
  };
}

/** A snapshot as the native side answers it. */
export function snapshotOf({ admin = false, current = null, ready = false, name = "Cubrel", links = [] } = {}) {
  return {
    settings: {
      nickname: "",
      width: 1280,
      height: 720,
      fullscreen: false,
      render_distance: 0,
      hide_on_launch: true,
      source_mode: "local",
      local_source: "",
      minecraft_dir: "",
      extra_args: "",
      download_jobs: 8,
      selected_version: "",
      selected_server: "north.cubrel.ru",
      selected_server_id: "north-1",
      onboarding_done: false,
    },
    versions: current ? [current] : [],
    current,
    ready,
    busy: false,
    running: false,
    data_dir: "/home/player/.local/share/Cubrel",
    game_dir: "/home/player/.local/share/Cubrel/game-java-1.21.1",
    brand: {
      name,
      tagline: "Сервера для своих",
      servers: [
        {
          id: "north-1",
          client: "java",
          version: "1.21.1",
          enabled: true,
          image: "",
          name: "Север",
          address: "north.cubrel.ru",
          description: "Анархия",
        },
      ],
      allow_other_servers: false,
      admin,
      update_url: "https://api.cubrel.ru/launcher/manifest.json",
      site_url: "https://cubrel.ru",
      api_url: "https://api.cubrel.ru",
      links,
    },
    app_version: "0.6.10",
    os: "macos",
  };
}

export const javaBuild = {
  tag: "java-1.21.1",
  label: "Minecraft Java 1.21.1",
  source_sha256: "",
  minecraft: "1.21.1",
  installed_at: 1760000000,
};

/** An init script: no canvas (or only the one whose id is `only`, or every one but `keep`)
 *  can make a WebGL context, as on a computer without one. */
export function noWebGL({ only, keep } = {}) {
  const plain = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function getContext(kind, ...rest) {
    const refused = /webgl/i.test(String(kind)) && (!only || this.id === only) && (!keep || this.id !== keep);
    return refused ? null : plain.call(this, kind, ...rest);
  };
}

/** An init script: the page's frame callbacks run on one display frame in `every`, as on a
 *  screen that refreshes `every` times less often. The 3D viewers draw every frame, on the
 *  software renderer here: the suites that only need them drawn now and then spare that. */
export function fewerFrames(every) {
  const plain = window.requestAnimationFrame.bind(window);
  let due = new Map();
  let nextId = 1;
  let seen = 0;
  let asked = false;
  const frame = (time) => {
    seen += 1;
    if (seen % every) {
      plain(frame);
      return;
    }
    asked = false;
    const now = due;
    due = new Map();
    for (const fn of now.values()) {
      try {
        fn(time);
      } catch (error) {
        // Reported as an uncaught error, as the browser would, without skipping the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  };
  window.requestAnimationFrame = (fn) => {
    const id = nextId++;
    due.set(id, fn);
    if (!asked) {
      asked = true;
      plain(frame);
    }
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    due.delete(id);
  };
}

/** Resolves after the page has drawn `count` more frames (its own frame callbacks). */
/** The page sees the window hidden (or shown again), as at a minimize. */
export function setHidden(page, hidden) {
  return page.evaluate((flag) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => flag });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (flag ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

export function framesDrawn(page, count = 2) {
  return page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const next = (left) => (left ? requestAnimationFrame(() => next(left - 1)) : resolve());
        next(n);
      }),
    count,
  );
}

/** An answer of `check_updates` with `count` news items (dated and tagged unless told). */
export function newsReport({ count = 3, policy = { game: null, downloads_enabled: true, maintenance_message: "" } } = {}) {
  const titles = ["Открытие сезона", "Новый спавн", "Турнир строителей", "Обновление 1.21.1", "Ночь рыбалки", "Клановые войны", "Зимний ивент"];
  const news = Array.from({ length: count }, (_, i) => ({
    title: titles[i % titles.length],
    text: `Новость номер ${i + 1}: подробности внутри.`,
    date: `2026-03-${String(10 + i).padStart(2, "0")}`,
    tag: i === 0 ? "Анонс" : "Сервер",
    url: "",
  }));
  return { launcher: null, news, error: "", policy };
}
