// A first installation in the real launcher on a Russian desktop (LANG=ru_RU.UTF-8): an empty
// data directory, `start_setup` for the Java client against the fake Mojang service, its
// "progress" and "task-done" events seen by the page (sizes and speeds written with a decimal
// point, as in every locale), then `snapshot` reports the client ready.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";

const road = new Road("setup");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const events = () => driver.evaluate("return window.roadEvents");

test("start_setup installs the Java client from the fake service with progress seen by the page", async () => {
  const lock = road.file("lock.json");
  // The version file is held until the test's own start_setup is under way, so the page's
  // automatic setup at boot cannot be the one that installs.
  const mojang = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock, "--hold"]);
  const manifest = road.file("manifest.json");
  fs.writeFileSync(manifest, JSON.stringify({ servers: NORTH, downloads_enabled: true }));
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, ["--manifest", manifest]);
  const brand = road.brand(api);

  desktop = await Desktop.start({ lang: "ru_RU.UTF-8" });
  driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang.address,
    CUBREL_TEST_JAVA_LOCK: lock,
  });
  await driver.recordEvents(["progress", "task-done"]);

  // Accepted once no other setup runs; then the version file is let through.
  await waitFor("start_setup accepted", async () => {
    const answer = await driver.invoke("start_setup", { forcePrepare: false, client: "java" });
    return "value" in answer;
  }, 90000);
  mojang.child.stdin.write("go\n");

  const done = await waitFor("the setup's task-done", async () => {
    const seen = await events();
    const last = seen.findLast((e) => e.name === "task-done");
    return last && seen.at(-1) === last && last.payload.ok ? seen : null;
  }, 120000).catch(async (error) => {
    const log = path.join(desktop.home, "launcher.log");
    throw new Error(`${error.message}: ${JSON.stringify(await events())} ${fs.existsSync(log) ? fs.readFileSync(log, "utf8") : ""}`);
  });
  const lastFailure = done.findLastIndex((e) => e.name === "task-done" && !e.payload.ok);
  const mine = done.slice(lastFailure + 1);
  assert.deepEqual(mine.at(-1).payload, { kind: "setup", ok: true, error: "", error_kind: "" });
  assert.equal(mine.filter((e) => e.name === "task-done").length, 1);
  const progress = mine.filter((e) => e.name === "progress");
  assert.ok(progress.length >= 2, JSON.stringify(mine));
  const details = progress.map((e) => e.payload.detail);
  assert.ok(details.some((d) => /\d\.\d (КБ|МБ|ГБ)\/с/.test(d)), JSON.stringify(details));
  for (const detail of details) assert.doesNotMatch(detail, /\d,\d/);

  const snapshot = await driver.invoke("snapshot");
  assert.equal(snapshot.value?.ready, true, JSON.stringify(snapshot));
  assert.equal(snapshot.value?.current?.minecraft, "1.21.1", JSON.stringify(snapshot.value?.current));
});
