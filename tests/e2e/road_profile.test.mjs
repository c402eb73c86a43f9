// The player's look through the real launcher: a boot shows no profile error, a skin saved
// while signed in goes to the fake account API and comes back from it after a restart, and
// a change made elsewhere reaches the page through the profile stream.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import zlib from "node:zlib";

import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { screenshot } from "./webdriver_actions.mjs";

const road = new Road("profile");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A real RGBA PNG of the given size in one grey level, so the page can draw it too. */
function pngDataUrl(width, height, fill) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, no filter choice, no interlace
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 4, fill)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

async function startLauncher(env) {
  driver = await Driver.onPage(desktop, env);
  await waitFor("the account check", () => driver.evaluate("return !document.getElementById('welcome-register').disabled"));
}

async function quitLauncher() {
  await driver.stop();
  driver = undefined;
  await desktop.launcherEnded();
}

// The profile's error toasts on the page (the boot's own setup run may fail here without a
// game catalogue; that is another road's).
const errorToasts = () =>
  driver.evaluate(`return [...document.querySelectorAll(".toast.error")].map((t) => t.textContent)
    .filter((text) => text.includes("Профиль"))`);

test("a saved skin survives a restart and a change made elsewhere reaches the page", async () => {
  desktop = await Desktop.start();
  await road.keyring(desktop);
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, ["--user", "Steve:secret1"]);
  const env = { CUBREL_TEST_BRAND: road.brand(api) };

  await startLauncher(env);
  assert.deepEqual(await errorToasts(), [], "the boot shows no profile error");
  const signedIn = await driver.invoke("account_auth", { action: "login", nickname: "Steve", password: "secret1" });
  assert.equal(signedIn.value?.nickname, "Steve", JSON.stringify(signedIn));
  const skin = pngDataUrl(64, 64, 0x5a);
  const saved = await driver.invoke("save_skin", { data: skin, model: "slim" });
  assert.deepEqual(saved, { value: null }, JSON.stringify(saved));
  await quitLauncher();

  await startLauncher(env);
  // The page restores the session at boot; the account's own profile answers then.
  await waitFor("the restored profile", async () => (await driver.invoke("get_profile", {})).value?.skin === skin);
  const profile = (await driver.invoke("get_profile", {})).value;
  assert.equal(profile.model, "slim");
  assert.deepEqual(await errorToasts(), [], "the boot shows no profile error");

  await driver.evaluate(`window.profileUpdates = 0;
    await window.cubrel.listen("profile-updated", () => { window.profileUpdates += 1; });`);
  const origin = new URL(api).origin;
  const changed = await fetch(`${origin}/control/look`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ nickname: "Steve", model: "classic", skin: pngDataUrl(64, 32, 0x41) }),
  });
  assert.equal(changed.status, 200);
  await waitFor("the change on the page", () => driver.evaluate("return window.profileUpdates >= 1"));
  const after = (await driver.invoke("get_profile", {})).value;
  assert.equal(after.model, "classic");
  assert.equal(after.skin, pngDataUrl(64, 32, 0x41));
  // Kept when ROAD_SHOTS names a folder, to be looked at.
  await screenshot(driver, process.env.ROAD_SHOTS ? `${process.env.ROAD_SHOTS}/road_profile.png` : road.file("profile.png"));
  await quitLauncher();
});
