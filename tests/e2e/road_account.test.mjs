// Sign-up survives a restart: the real launcher registers against the fake account API,
// quits, starts again on the same data directory and D-Bus session, and restores the account
// from the Secret Service; the refresh cookie is written nowhere under the data directory.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { Road, runCommand } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";

const road = new Road("account");
let desktop;
let driver;
after(() => road.end(driver, desktop));

async function savedItems() {
  const { out } = await runCommand("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
    "{'service': 'ru.cubrel.launcher.session'}"], desktop.env);
  return [...out.matchAll(/'\/org\/freedesktop\/secrets\/collection\/[^']+'/g)].length;
}

// Files under the data directory holding something shaped like the fake's refresh tokens.
function filesWithCookies(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (/\brt-\d+\b/.test(fs.readFileSync(file, "latin1"))) found.push(file);
  }
  return found;
}

async function startLauncher(env) {
  driver = await Driver.onPage(desktop, env);
  // The page's own boot asks for the saved session first; let it finish.
  await waitFor("the account check", () => driver.evaluate("return !document.getElementById('welcome-register').disabled"));
}

async function quitLauncher() {
  await driver.stop();
  driver = undefined;
  await desktop.launcherEnded();
}

test("a registered account comes back after a restart, its cookie only in the Secret Service", async () => {
  desktop = await Desktop.start();
  await road.keyring(desktop);
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, []);
  const brand = road.brand(api);
  const env = { CUBREL_TEST_BRAND: brand };

  await startLauncher(env);
  const registered = await driver.invoke("account_auth", { action: "register", nickname: "Steve", password: "secret1" });
  assert.equal(registered.value?.nickname, "Steve", JSON.stringify(registered));
  await quitLauncher();
  assert.equal(await savedItems(), 1);
  assert.deepEqual(filesWithCookies(desktop.home), []);

  await startLauncher(env);
  const restored = await driver.invoke("account_restore", {});
  assert.equal(restored.value?.nickname, "Steve", JSON.stringify(restored));
  assert.equal(restored.value?.id, registered.value.id);
  await quitLauncher();
  assert.equal(await savedItems(), 1);
  assert.deepEqual(filesWithCookies(desktop.home), []);
  const log = path.join(desktop.home, "launcher.log");
  if (fs.existsSync(log)) assert.doesNotMatch(fs.readFileSync(log, "utf8"), /rt-\d+/);
});
