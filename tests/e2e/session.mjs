// The end-to-end kit: the real launcher on a virtual display of its own, with its own D-Bus
// session and data directory, driven through WebKitWebDriver (plain HTTP and JSON).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const binary = process.env.CUBREL_BIN;
if (!binary) throw new Error("CUBREL_BIN must name the launcher binary");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The virtual display's size in pixels. */
export const SCREEN = { width: 1600, height: 1000 };

/** Polls `probe` until it returns a truthy value; throws with `what` when `ms` runs out (two
 *  minutes unless told: a busy two-core machine starts a launcher and its page slowly). */
export async function waitFor(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The lowest port of the range the system gives connections' own ends (32768 unless set).
const EPHEMERAL_LOW = (() => {
  try {
    const [low, high] = fs.readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
    if (low > 2048 && low <= high) return low;
  } catch {
    // not Linux's file: the usual range
  }
  return 32768;
})();
// Where this process walks the ports below that range: a random place of its own, so two
// processes seldom meet.
let nextPort = Math.floor(Math.random() * 65536);

/** `port` (0: one the system picks) once listened to on every address and closed again, or null. */
function listenedOn(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(null));
    server.listen(port, "0.0.0.0", () => {
      const { port: bound } = server.address();
      server.close(() => resolve(bound));
    });
  });
}

/** A port free on every address (as the local server's start wants it), closed again for the
 *  program it is passed to. It lies below the ephemeral range: the system gives a port of that
 *  range to every new connection's own end, so one found free there can be taken by any
 *  connection on the machine before the program binds it. */
export async function freePort() {
  const first = Math.floor(EPHEMERAL_LOW / 2);
  const count = EPHEMERAL_LOW - first;
  for (let tries = 0; tries < count; tries += 1) {
    const port = first + (nextPort++ % count);
    if ((await listenedOn(port)) !== null) return port;
  }
  return listenedOn(0);  // the whole range in use: one of the system's
}

// Reads the first line a child writes to the given stream, then lets go of the stream.
function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = "";
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end < 0) return;
      resolve(text.slice(0, end).trim());
      stream.destroy();
    });
    stream.once("end", () => reject(new Error("child ended before it printed its address")));
  });
}

/** Runs a program to its end (its output closed); `children` (when given) holds it meanwhile. */
function run(command, args, env, children) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    children?.add(child);
    let out = "";
    let err = "";
    child.stdout.on("data", (c) => (out += c));
    child.stderr.on("data", (c) => (err += c));
    child.on("close", (code) => {
      children?.delete(child);
      resolve({ code, out, err });
    });
  });
}

/** Resolves once `child` has exited; a child still running after `ms` is killed. */
function exited(child, ms = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), ms);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Closes our ends of a child's pipes, which a process it started may still hold. */
function letGo(child) {
  for (const stream of child.stdio) stream?.destroy();
}

/**
 * A virtual display, a D-Bus session bus and an empty data directory; with `windowManager`, a
 * window manager (Openbox) that moves, maximizes and minimizes windows. `lang` is the LANG the
 * launcher gets (GTK sets the process locale from it): a Russian desktop's "ru_RU.UTF-8" in
 * place of the plain "C.UTF-8".
 */
export class Desktop {
  static async start({ windowManager = false, lang = "C.UTF-8" } = {}) {
    const desktop = new Desktop();
    try {
      await desktop.#boot(lang);
      if (windowManager) await desktop.manageWindows();
    } catch (error) {
      // What did start ends here: the suite has no desktop to stop, and a display or bus left
      // running keeps node alive until the test runner's own limit.
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  #children = [];     // the display and the bus
  #bus = null;
  #runs = new Set();  // the launcher's starts still running
  env = {};
  home = "";

  async #boot(lang) {
    // Never reset: a reset, when the last client leaves (a probe of the suite), closes a client
    // still connecting (the launcher, whose start then finds no display).
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.#children.push(xvfb);
    const display = `:${await firstLine(xvfb.stdio[3])}`;
    // A process group of its own, so the services it starts on demand (a keyring, dconf)
    // end with it.
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=3"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
      detached: true,
    });
    this.#children.push(bus);
    this.#bus = bus;
    const address = await firstLine(bus.stdio[3]);
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "cubrel-e2e-"));
    this.env = {
      PATH: process.env.PATH,
      HOME: process.env.HOME ?? os.homedir(),
      LANG: lang,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: address,
      CUBREL_HOME: this.home,
      // Marks what this desktop started, whatever CUBREL_HOME a run gives the launcher.
      CUBREL_E2E_DESKTOP: this.home,
      NO_AT_BRIDGE: "1",
      // A setup the page starts by itself goes nowhere off this machine: a suite that
      // installs names its own fake Mojang.
      CUBREL_TEST_MOJANG: "http://127.0.0.1:9",
    };
    // A sanitizer build's launcher reports with the options its test was given.
    for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"])
      if (process.env[name]) this.env[name] = process.env[name];
  }

  /**
   * Puts the real pointer in the screen's corner, off the launcher's window (unless it is
   * maximized). A window the window manager hides with the pointer in it gets a crossing event,
   * which WebKit takes as a hover move and acknowledges only after the page's next frame; a
   * hidden page draws none. A WebDriver click waits for every mouse event of the page to be
   * acknowledged, so a click that minimizes the window (the play button) would wait until the
   * window is shown again.
   */
  async parkPointer() {
    // A bare display may leave the pointer where it is at first: moved until it is there.
    const [x, y] = [SCREEN.width - 1, SCREEN.height - 1];
    await waitFor("the pointer in the screen's corner", async () => {
      await run("xdotool", ["mousemove", String(x), String(y)], this.env);
      return (await run("xdotool", ["getmouselocation"], this.env)).out.startsWith(`x:${x} y:${y} `);
    });
  }

  /** Starts Openbox (also on a desktop whose windows are up already: it takes them over);
   *  resolves once it has taken the screen (it names itself on the root window then). */
  /** Starts Openbox; one that ends before it manages the display is started again, up to five
   *  times, and a failure tells what the last one printed. */
  async manageWindows() {
    let wm = null;
    let said = "";
    let starts = 0;
    const start = () => {
      starts += 1;
      said = "";
      wm = spawn("openbox", ["--sm-disable"], { env: this.env, stdio: ["ignore", "ignore", "pipe"] });
      wm.stderr.on("data", (c) => (said = (said + c).slice(-2000)));
      this.#children.push(wm);
    };
    start();
    try {
      await waitFor("the window manager", async () => {
        if (wm.exitCode !== null || wm.signalCode !== null) {
          if (starts === 5) throw new Error("the window manager ended at each of five starts");
          start();
        }
        return /window id #/.test((await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], this.env)).out);
      });
    } catch (error) {
      throw new Error(`${error.message}; Openbox printed: ${said || "nothing"}`);
    }
    // From now on a minimized window is really hidden: the display starts with the pointer in
    // its middle, where the launcher's window is.
    await this.parkPointer();
  }

  /** Starts the launcher directly (not through WebDriver); resolves when it ends. */
  launch(extraEnv = {}) {
    return run(binary, [], { ...this.env, ...extraEnv }, this.#runs);
  }

  /** The launcher's main windows (top-level X windows titled "Cubrel" in the role "main",
   *  not its message boxes) with their map state. */
  async windows() {
    const { out } = await run("xwininfo", ["-root", "-children"], this.env);
    const ids = [...out.matchAll(/^\s+(0x[0-9a-f]+) "Cubrel":/gm)].map((m) => m[1]);
    const result = [];
    for (const id of ids) {
      const role = await run("xprop", ["-id", id, "WM_WINDOW_ROLE"], this.env);
      if (!role.out.includes('= "main"')) continue;
      const info = await run("xwininfo", ["-id", id], this.env);
      result.push({ id, viewable: /Map State: IsViewable/.test(info.out) });
    }
    return result;
  }

  /** The X window's class (WM_CLASS) as [instance, class]. */
  async windowClass(id) {
    const { out } = await run("xprop", ["-id", id, "WM_CLASS"], this.env);
    return [...out.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  }

  async viewableWindows() {
    return (await this.windows()).filter((w) => w.viewable).length;
  }

  /** Waits until no launcher of this desktop's home runs. */
  launcherEnded() {
    return waitFor("the launcher to end", () => this.launcherProcesses().length === 0);
  }

  /** Processes running the launcher binary (WebKit's helper processes excluded). */
  launcherProcesses() {
    const target = fs.realpathSync(binary);
    return this.#homeProcesses().filter((pid) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`) === target;
      } catch {
        return false;  // gone
      }
    });
  }

  /** WebKit's web processes (the page's) that the launcher started. */
  webProcesses() {
    const launchers = new Set(this.launcherProcesses());
    return this.#homeProcesses().filter((pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
        return launchers.has(parent) && fs.readlinkSync(`/proc/${pid}/exe`).endsWith("/WebKitWebProcess");
      } catch {
        return false;  // gone
      }
    });
  }

  /** Kills the launcher with what it started (WebKit's helpers) at once. */
  killLauncher() {
    for (const pid of this.#homeProcesses()) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone meanwhile
      }
    }
  }

  /** Every process this desktop started: the launcher and what it started (WebKit's helpers). */
  #homeProcesses() {
    const pids = [];
    for (const entry of fs.readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const env = fs.readFileSync(`/proc/${entry}/environ`, "latin1");
        if (`\0${env}`.includes(`\0CUBREL_E2E_DESKTOP=${this.home}\0`)) pids.push(Number(entry));
      } catch {
        // gone, or not ours to read
      }
    }
    return pids;
  }

  /**
   * Ends everything the desktop started and waits for it: the launcher with WebKit's helpers
   * (which hold a start's output pipes), the bus with the services it started, the display.
   * Nothing of it keeps node running afterwards.
   */
  async stop() {
    this.killLauncher();
    try {
      if (this.#bus) process.kill(-this.#bus.pid, "SIGTERM");
    } catch {
      // the group is gone
    }
    for (const child of [...this.#children].reverse()) child.kill("SIGTERM");
    await Promise.all(this.#children.map((child) => exited(child)));
    for (const child of [...this.#runs, ...this.#children]) letGo(child);
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

/** A WebDriver session on the launcher; its browsing context is the window "main". */
export class Driver {
  /**
   * Starts the launcher under WebKitWebDriver; its fail-safe waits ten minutes unless
   * `extraEnv` sets another. WebKitWebDriver never answers a new session whose browser ended
   * or never let it connect, so that start is bounded and made once more from a clean slate;
   * the first failure is printed with the launcher's output.
   */
  static async start(desktop, extraEnv = {}) {
    try {
      return await Driver.#startOnce(desktop, extraEnv);
    } catch (error) {
      console.error(`# first launcher start failed, starting again: ${error.message}`);
      desktop.killLauncher();
      await desktop.launcherEnded();
      return Driver.#startOnce(desktop, extraEnv);
    }
  }

  static async #startOnce(desktop, extraEnv) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...desktop.env, CUBREL_TEST_FAILSAFE_MS: "600000", ...extraEnv },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let log = "";
    child.stderr.on("data", (c) => (log += c));
    const driver = new Driver(child, `http://127.0.0.1:${port}`, () => log);
    try {
      await waitFor("WebKitWebDriver", () => driver.#request("GET", "/status").then((s) => s.value?.ready, () => false));
      const created = await driver.#newSession(desktop);
      driver.#session = `/session/${created.value.sessionId}`;
      return driver;
    } catch (error) {
      await driver.stop();
      throw new Error(`${error.message}; WebKitWebDriver and the launcher printed: ${log || "nothing"}`);
    }
  }

  // Asks for the session; gives up after two minutes, or once the launcher it started ended.
  async #newSession(desktop) {
    const gaveUp = new AbortController();
    const limit = setTimeout(() => gaveUp.abort(new Error("no session after two minutes")), 120000);
    let seen = false;
    const watch = setInterval(() => {
      const running = desktop.launcherProcesses().length > 0;
      if (seen && !running) gaveUp.abort(new Error("the launcher ended before its session began"));
      seen ||= running;
    }, 200);
    try {
      const created = await this.#request("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
      }, gaveUp.signal);
      if (!created.value?.sessionId) throw new Error(`no session: ${JSON.stringify(created)}`);
      return created;
    } catch (error) {
      throw gaveUp.signal.aborted ? gaveUp.signal.reason : error;
    } finally {
      clearTimeout(limit);
      clearInterval(watch);
    }
  }

  /**
   * A WebDriver session on a launcher already running with WEBKIT_INSPECTOR_SERVER set to
   * `target` ("127.0.0.1:port"), as one that replaced itself keeps it; retried until the
   * launcher's inspector answers.
   */
  static async attach(target, ms = 30000) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${target}`], { stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    child.stderr.on("data", (c) => (log += c));
    const driver = new Driver(child, `http://127.0.0.1:${port}`, () => log);
    await waitFor("WebKitWebDriver", () => driver.#request("GET", "/status").then((s) => s.value?.ready, () => false));
    const id = await waitFor(`the launcher's inspector at ${target}`, async () => {
      const created = await driver.#request("POST", "/session", { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {} } } }).catch(() => null);
      return created?.value?.sessionId;
    }, ms);
    driver.#session = `/session/${id}`;
    return driver;
  }

  /** After the page's web process `lost` was killed: a new session once the page loads in
   *  another. WebDriver ends its session with a lost page, so a session that still met the
   *  lost one ends too and is made again. */
  static async afterLoss(desktop, inspector, lost) {
    await waitFor("the page's new web process", () => desktop.webProcesses().some((pid) => pid !== lost));
    return waitFor("the page back", async () => {
      const attached = await Driver.attach(inspector);
      try {
        await attached.pageReady("the page back");
        return attached;
      } catch (error) {
        await attached.stop();
        if (/invalid session id/.test(error.message)) return null;
        throw error;
      }
    });
  }

  #child;
  #base;
  #session = "";
  log;

  constructor(child, base, log) {
    this.#child = child;
    this.#base = base;
    this.log = log;
  }

  async #request(method, route, body, signal) {
    let response;
    try {
      response = await fetch(this.#base + route, {
        method,
        headers: body ? { "content-type": "application/json" } : {},
        body: body ? JSON.stringify(body) : undefined,
        signal,
      });
    } catch (error) {
      // A WebDriver gone with its launcher (ECONNREFUSED) reads apart from one that never
      // answered (a headers timeout after five minutes).
      if (!(error instanceof TypeError) || !error.cause) throw error;
      throw new Error(`${method} ${route}: ${error.message} (${error.cause.code ?? ""} ${error.cause.message})`, { cause: error });
    }
    return response.json();
  }

  async #command(method, route, body) {
    const answer = await this.#request(method, this.#session + route, body);
    if (answer.value && answer.value.error) throw new Error(`${route}: ${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  }

  /** Starts the launcher and waits until its page has loaded with the bridge. */
  static async onPage(desktop, extraEnv = {}) {
    const driver = await Driver.start(desktop, extraEnv);
    await driver.pageReady();
    return driver;
  }

  /** Waits until the page has loaded with the bridge. A script that a page's (re)load cuts off
   *  fails in WebDriver ("Could not parse script result"): the page is not ready yet; a session
   *  WebDriver has ended fails at once. */
  pageReady(what = "the page", ms = 120000) {
    let failed = null;
    return waitFor(what, () => this.evaluate("return document.readyState === 'complete' && !!window.cubrel")
      .catch((error) => {
        if (/invalid session id/.test(error.message)) throw error;  // the session is over for good
        failed = error;
        return false;
      }), ms)
      .catch((error) => { throw failed ? new Error(`${error.message} (last: ${failed.message})`) : error; });
  }

  /** Records the page's events of these names in `window.roadEvents`, as { name, payload },
   *  in place of an earlier recorder of the page. The first one starts with what the page
   *  heard before it (its boot may have run a whole setup by then): the journal is taken and
   *  the listeners added in one turn of the page, so no event falls between them. */
  recordEvents(names) {
    return this.evaluate(`const names = ${JSON.stringify(names)};
    for (const stop of window.roadStops ?? []) stop();
    window.roadEvents = window.cubrel.takeJournal().filter((e) => names.includes(e.name));
    window.roadStops = names.map((name) => window.cubrel.listen(name, (payload) => window.roadEvents.push({ name, payload })));`);
  }

  /** The payloads of the recorded events `name`, in order. */
  heard(name) {
    return this.evaluate("return window.roadEvents.filter((e) => e.name === args[0]).map((e) => e.payload)", name);
  }

  /** Waits for the end of a setup the recorder heard and answers its "task-done". A timeout
   *  tells what the launcher had: its snapshot's state, the events heard and its log's end. */
  async setupEnd(desktop, what, ms = 120000) {
    try {
      return await waitFor(what, async () => (await this.heard("task-done")).find((e) => e.kind === "setup"), ms);
    } catch (error) {
      const snapshot = await this.invoke("snapshot", {}).catch((e) => ({ error: e.message }));
      const { busy, ready, running, current } = snapshot.value ?? {};
      const state = snapshot.value ? { busy, ready, running, current: current?.tag ?? null } : snapshot;
      const events = await this.evaluate("return window.roadEvents.map((e) => e.name)").catch((e) => e.message);
      const log = path.join(desktop.home, "launcher.log");
      const tail = fs.existsSync(log) ? fs.readFileSync(log, "utf8").slice(-3000) : "none";
      throw new Error(`${error.message}; snapshot ${JSON.stringify(state)}; events heard ${JSON.stringify(events)}; log: ${tail}`);
    }
  }

  /** Runs `body` (the text of an async function of `args`) in the page and returns its value. */
  evaluate(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ thrown: String(error) }));`;
    return this.#command("POST", "/execute/async", { script, args }).then((r) => {
      if (r && "thrown" in r) throw new Error(`page script failed: ${r.thrown}`);
      return r?.value;
    });
  }

  /** Invokes a bridge command: {value} when it resolves, {error, kind} (the launcher's
   *  sentence and the error's kind) when it rejects. */
  invoke(name, args) {
    return this.evaluate(
      `return window.cubrel.invoke(args[0], args[1])
         .then((value) => ({ value }), (error) => ({ error: error.message, kind: error.kind }));`,
      name,
      args,
    );
  }

  /** Sets the session's limits in milliseconds ({script, pageLoad, implicit}). */
  setTimeouts(limits) {
    return this.#command("POST", "/timeouts", limits);
  }

  /** The window's position and size ({x, y, width, height}). */
  windowRect() {
    return this.#command("GET", "/window/rect");
  }

  /** Asks for a new window size; answers the size the window took. */
  resizeWindow(width, height) {
    return this.#command("POST", "/window/rect", { width, height });
  }

  navigate(url) {
    return this.#command("POST", "/url", { url });
  }

  async stop() {
    try {
      if (this.#session) await this.#request("DELETE", this.#session);
    } catch {
      // the launcher may already be gone
    }
    this.#child.kill("SIGTERM");
    await exited(this.#child);
    letGo(this.#child);  // the launcher it started may still hold its error output
  }
}
