// What the window benchmarks written with the end-to-end kit share: the peers and programs of a
// build folder, the real launcher installed and signed in, and the private memory of its
// processes.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const MIB = 1024 * 1024;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The build folder named among the arguments (default build-test); tells the kit where the
 *  launcher and the peers are, unless the environment already does. */
export function useBuild(args) {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const build = path.resolve(args.find((a) => !a.startsWith("--")) ?? path.join(root, "build-test"));
  const tools = path.join(build, "tests");
  const defaults = {
    CUBREL_BIN: path.join(build, "src/shell/cubrel"),
    FAKE_ACCOUNT_API: path.join(tools, "fake_account_api"),
    FAKE_CONTENT: path.join(tools, "fake_content"),
    FAKE_MOJANG: path.join(tools, "fake_mojang"),
    INSTALL_STUB_SERVER: path.join(tools, "install_stub_server"),
  };
  for (const [name, file] of Object.entries(defaults)) process.env[name] ||= file;
  return build;
}

/** The private memory (its own pages, clean and dirty: PSS would move with other programs that
 *  map the same libraries) of these processes, in bytes. */
export function privateBytes(pids) {
  let kb = 0;
  for (const pid of pids) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
      for (const field of ["Private_Clean", "Private_Dirty"]) kb += Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    } catch {
      // gone
    }
  }
  return kb * 1024;
}

/** Registers `nick` through the welcome dialog's form by the page's own events (the kit's
 *  clicks serve one WebDriver session of a process, and rounds may run side by side), then
 *  waits until the game is installed and the account dialog has gone. */
export async function registerOnPage(page, waitFor, nick) {
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await page(`document.getElementById("welcome-register").click();
    for (const [id, value] of [["account-nick", ${JSON.stringify(nick)}], ["account-password", "secret-pass"], ["account-repeat", "secret-pass"]]) {
      const field = document.getElementById(id);
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
    document.getElementById("account-submit").click();`);
  await waitFor("the game installed", () => page("return document.getElementById('play-label').textContent === 'Играть'"), 300000);
  await waitFor("the account", () => page("return !document.getElementById('account-dialog').open"));
}
