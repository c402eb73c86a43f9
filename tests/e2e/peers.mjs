// Fake services run as programs of their own for end-to-end tests: each prints one line (its
// address) and serves until its standard input closes.
import { spawn } from "node:child_process";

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
