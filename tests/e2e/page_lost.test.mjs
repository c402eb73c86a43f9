// The page's web process killed under the real launcher, as the system's out-of-memory
// killer would: the window gets its page back, and the answers to the calls the lost page had
// in flight reach no one, not even the new page's calls of the same numbers. The page back is
// kept as a screenshot in /tmp.
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Desktop, Driver, freePort, waitFor } from "./session.mjs";
import { screenshot } from "./webdriver_actions.mjs";

let desktop;
let driver;
let run;
after(async () => {
  await driver?.stop();
  await desktop?.stop();
  await run;
});

const page = (body) => driver.evaluate(body);

test("a killed web process: the page comes back, and the lost page's calls answer no one", async () => {
  desktop = await Desktop.start();
  // Started here, not by WebDriver: WebDriver ends its session with a lost page and would take
  // the launcher with it. Mojang sits at a closed port: the setup that starts by itself fails at once.
  const inspector = `127.0.0.1:${await freePort()}`;
  run = desktop.launch({ WEBKIT_INSPECTOR_SERVER: inspector, CUBREL_TEST_FAILSAFE_MS: "600000", CUBREL_TEST_MOJANG: "http://127.0.0.1:9" });
  driver = await Driver.attach(inspector);
  await driver.pageReady();
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  const launcher = desktop.launcherProcesses();
  const [lost] = desktop.webProcesses();
  assert.ok(lost);

  // Calls in flight: their answers come while the page is gone and after it is back.
  await page(`for (const ms of [200, 3000, 8000])
    window.cubrel.testSend("test_answer", "", { ms, value: "lost " + ms }).catch(() => {});`);
  process.kill(lost, "SIGKILL");
  await driver.stop();
  driver = undefined;
  driver = await Driver.afterLoss(desktop, inspector, lost);
  await waitFor("the welcome dialog again", () => page("return document.getElementById('welcome').open"));
  const shot = await screenshot(driver, path.join(os.tmpdir(), "cubrel-page-back.png"));
  console.log(`screenshot: ${shot}`);
  assert.deepEqual(desktop.launcherProcesses(), launcher);
  assert.equal(desktop.webProcesses().filter((pid) => pid !== lost).length, 1);

  // The new page's calls, numbered as the lost page's were, each get their own answer; the
  // last of them comes after every answer meant for the lost page.
  const answers = await page(`return Promise.all(Array.from({ length: 40 }, (_, i) =>
    window.cubrel.testSend("test_answer", "", { ms: 8500, value: "new " + i }).catch((error) => "failed: " + error.message)));`);
  assert.deepEqual(answers, Array.from({ length: 40 }, (_, i) => `new ${i}`));
  assert.equal((await page("return window.cubrel.invoke('snapshot')")).app_version, "0.6.10");
  assert.deepEqual(desktop.launcherProcesses(), launcher);
});
