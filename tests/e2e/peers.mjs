// What the end-to-end roads run beside the launcher: fake services as programs of their own
// (each prints one line, its address, and serves until its standard input closes), a throwaway
// Secret Service keyring and a scratch folder.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { waitFor } from "./session.mjs";

/** The one server the roads' catalogues and manifests list. */
export const NORTH = [{ id: "north-1", client: "java", version: "1.21.1", enabled: true, name: "North", address: "play.cubrel.ru" }];

/** Commands to the fake content API (its address line already read): one line each, answered by one line. */
export function controlOf(child) {
  let text = "";
  const waiting = [];
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let nl; (nl = text.indexOf("\n")) !== -1;) {
      const line = text.slice(0, nl).trim();
      text = text.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  return (command) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${command}\n`);
    });
}

/** Starts `program`; resolves with its address and the child once it has printed it. */
function startPeer(program, args, children) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (c) => {
      text += c;
      if (text.includes("\n")) resolve({ address: text.split("\n")[0].trim(), child });
    });
    child.once("exit", () => reject(new Error(`${program} ended early`)));
  });
}

/** Runs a command to its end; resolves with its exit code and standard output. */
export function runCommand(command, args, env) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (c) => (out += c));
    child.on("close", (code) => resolve({ code, out }));
  });
}

/**
 * A Secret Service with a throwaway keyring (kept under `scratch`) on the desktop's own bus;
 * without one, saving the session waits for D-Bus to give up on starting it.
 */
async function startKeyring(desktop, scratch, children) {
  const runDir = path.join(scratch, "run");
  fs.mkdirSync(runDir, { mode: 0o700 });
  const env = { ...desktop.env, XDG_DATA_HOME: path.join(scratch, "data"), XDG_RUNTIME_DIR: runDir };
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  children.push(keyring);
  keyring.stdin.end("cubrel-road-keyring");
  await waitFor("the Secret Service on the bus", async () => {
    const { out } = await runCommand("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], desktop.env);
    return out.includes("boolean true");
  });
}

/**
 * What a road suite starts beside the launcher: fake service programs, a throwaway keyring and
 * a scratch folder. `end` stops the launcher's session, the desktop and all of these.
 */
export class Road {
  #children = [];
  #servers = [];

  constructor(name) {
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), `cubrel-road-${name}-`));
  }

  /** A path in the scratch folder. */
  file(name) {
    return path.join(this.scratch, name);
  }

  /** Starts a fake service program; resolves with its address and the child. */
  peer(program, args) {
    return startPeer(program, args, this.#children);
  }

  /** An HTTP server on a free loopback port answering with `handler`, closed at the end;
   *  resolves once it listens, with its address. */
  async http(handler) {
    const server = http.createServer(handler);
    this.#servers.push(server);
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return `http://127.0.0.1:${server.address().port}`;
  }

  keyring(desktop) {
    return startKeyring(desktop, this.scratch, this.#children);
  }

  /**
   * Writes a catalogue of `servers` whose manifest and API are the fake account API at `api`;
   * `more` adds catalogue fields (such as `admin`).
   */
  brand(api, servers = NORTH, more = {}) {
    const file = this.file("brand.json");
    fs.writeFileSync(file, JSON.stringify({ name: "Cubrel", servers, update_url: `${api}/launcher/manifest`, api_url: `${api}/`, ...more }));
    return file;
  }

  /**
   * Fake Mojang (with a Java-runtime lock file) and the fake account API serving `servers`
   * with downloads on, and the catalogue naming them (`more` as for `brand`).
   */
  async accountPeers(servers = NORTH, more = {}) {
    const lock = this.file("lock.json");
    const { address: mojang } = await this.peer(process.env.FAKE_MOJANG, ["--lock", lock]);
    const manifest = this.file("manifest.json");
    fs.writeFileSync(manifest, JSON.stringify({ servers, downloads_enabled: true }));
    const { address: api } = await this.peer(process.env.FAKE_ACCOUNT_API, ["--manifest", manifest]);
    return { lock, mojang, api, brand: this.brand(api, servers, more) };
  }

  async end(driver, desktop) {
    // A launcher that ended under its session takes WebDriver with it, and the suite only sees
    // "fetch failed": what it printed last, and its log, say why.
    if (driver && desktop && desktop.launcherProcesses().length === 0) {
      const logFile = path.join(desktop.home, "launcher.log");
      const log = fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : "";
      console.error(`# the launcher had ended; it printed last:\n${driver.log().slice(-4000)}`
        + `\n# the end of launcher.log:\n${log.slice(-4000)}`);
    }
    await driver?.stop();
    await desktop?.stop();
    for (const child of this.#children) child.kill("SIGTERM");
    for (const server of this.#servers) server.close();
    fs.rmSync(this.scratch, { recursive: true, force: true });
  }
}
