// Fake services run as programs of their own for end-to-end tests: each prints one line (its
// address) and serves until its standard input closes.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

/** Starts `program`; resolves with its address and the child once it has printed it. */
export function startPeer(program, args, children) {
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
export async function startKeyring(desktop, scratch, children, waitFor) {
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
