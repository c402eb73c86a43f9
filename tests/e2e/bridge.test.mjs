// The real launcher driven through WebDriver: the window, the command bridge, the security
// policy and the page's own scheme.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";

import { Desktop, Driver, waitFor } from "./session.mjs";

let desktop;
let driver;

before(async () => {
  desktop = await Desktop.start();
  // The default ten-minute fail-safe stays out of the way: only the page can show the window here.
  driver = await Driver.start(desktop);
});

after(async () => {
  await driver?.stop();
  await desktop?.stop();
});

test("the page shows its window itself", async () => {
  await waitFor("the window shown by the page", async () => (await desktop.viewableWindows()) === 1);
  assert.equal(await driver.evaluate("return location.href"), "cubrel://app/index.html");
  assert.equal(await driver.evaluate("return window.cubrel.platform"), "linux");
});

test("the window opens at 1180×720 and does not shrink below 980×620", async () => {
  const opened = await driver.windowRect();
  assert.deepEqual([opened.width, opened.height], [1180, 720]);
  await driver.resizeWindow(700, 400);
  const smallest = await waitFor("the resize", async () => {
    const rect = await driver.windowRect();
    return rect.width !== 1180 || rect.height !== 720 ? rect : false;
  });
  assert.deepEqual([smallest.width, smallest.height], [980, 620]);
  await driver.resizeWindow(1180, 720);
});

test("commands cross the bridge and come back with their answer or error text", async () => {
  const snapshot = await driver.invoke("snapshot");
  if ("value" in snapshot) assert.equal(snapshot.value.app_version, "0.6.10");
  else assert.equal(snapshot.error, "Команда ещё не готова");

  const errors = [
    ["Snapshot", {}, "Command Snapshot not found"],
    ["no_such_command", {}, "Command no_such_command not found"],
    [
      "start_setup",
      {},
      "invalid args `forcePrepare` for command `start_setup`: command start_setup missing required key forcePrepare",
    ],
  ];
  for (const [name, args, text] of errors)
    assert.deepEqual(await driver.invoke(name, args), { error: text, kind: "bad_input" }, name);
});

test("answers reach the page with their keys in the order the launcher wrote them", async () => {
  const keys = await waitFor("the local profile", () =>
    driver.evaluate("return window.cubrel.invoke('get_profile', {}).then(Object.keys, () => false)"));
  assert.deepEqual(keys, ["revision", "model", "skin", "cape", "cape_code"]);
});

test("window operations outside the granted set are refused", async () => {
  const answer = await driver.evaluate(
    "return window.cubrel.window('fly').then(() => 'done', (error) => [error.message, error.kind])",
  );
  assert.deepEqual(answer, ["Неизвестная операция окна: fly", "bad_input"]);
});

test("events sent from a worker thread reach the listeners with their payload as a value", async () => {
  const payload = { line: `"quoted" </script> \\ ${"\u2028"} Привет`, n: [1, 2.5, null, true], nested: { a: {} } };
  // Events arrive in the order they were sent: a marker event after the others shows that
  // everything before it has been delivered.
  const seen = await driver.evaluate(
    `const send = (name, args) => window.cubrel.testSend("test_emit", name, args);
     const marks = [];
     const reached = async (n) => {
       while (marks.length < n) await new Promise((r) => setTimeout(r, 20));
     };
     window.cubrel.listen("mark", (p) => marks.push(p));
     const got = [];
     // The launcher's own log lines (its boot, on a slow machine) are not this test's.
     const stop = window.cubrel.listen("log", (p) => p?.source === "launcher" || got.push(p));
     await send("log", args[0]);
     await send("other", 1);
     await send("mark", 1);
     await reached(1);
     stop();
     await send("log", 2);
     await send("mark", 2);
     await reached(2);
     return got;`,
    payload,
  );
  assert.deepEqual(seen, [payload]);
});

test("lines sent as one text reach the listeners one by one, each with the batch's fields", async () => {
  const lines = ["first", "", `"quoted" </script> \\ ${"\u2028"} Привет`, "cut\nhere", "nul\u0000byte", "last"];
  const seen = await driver.evaluate(
    `const got = [];
     const stop = window.cubrel.listen("lines", (p) => got.push(p));
     await window.cubrel.testSend("test_emit_lines", "lines", { fields: { source: "game" }, lines: args[0] });
     stop();
     return got;`,
    lines,
  );
  const shown = lines.map((line) => line.replace(/[\n\u0000]/g, "\ufffd"));
  assert.deepEqual(seen, shown.map((line) => ({ source: "game", line })));
});

test("the policy refuses every connection the page tries to open", async () => {
  let contacts = 0;
  const server = http.createServer((_req, res) => res.end("x"));
  server.on("connection", () => contacts++);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `127.0.0.1:${server.address().port}`;
  try {
    const outcome = await driver.evaluate(
      `const [base] = args;
       const result = {};
       try { await fetch("http://" + base + "/data"); result.fetch = "loaded"; } catch { result.fetch = "refused"; }
       result.socket = await new Promise((resolve) => {
         try {
           const ws = new WebSocket("ws://" + base + "/socket");
           ws.onopen = () => resolve("open");
           ws.onerror = () => resolve("refused");
         } catch { resolve("refused"); }
       });
       result.image = await new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve("loaded");
         img.onerror = () => resolve("refused");
         img.src = "http://" + base + "/picture.png";
       });
       return result;`,
      base,
    );
    assert.deepEqual(outcome, { fetch: "refused", socket: "refused", image: "refused" });
    assert.equal(contacts, 0);
  } finally {
    server.close();
  }
});

test("links and dropped files never replace the page", async () => {
  const where = await driver.evaluate(
    `location.href = "https://example.invalid/";
     await new Promise((r) => setTimeout(r, 500));
     location.href = "file:///etc/hostname";
     await new Promise((r) => setTimeout(r, 500));
     window.open("https://example.invalid/popup");
     await new Promise((r) => setTimeout(r, 500));
     return location.href;`,
  );
  assert.equal(where, "cubrel://app/index.html");
});

test("a path the page lacks is answered with the markup of /index.html", async () => {
  const scripts = "return [...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src'))";
  const expected = await driver.evaluate(scripts);
  assert.ok(expected.length > 0);
  await driver.navigate("cubrel://app/no/such/page");
  assert.equal(await driver.evaluate("return location.pathname"), "/no/such/page");
  assert.deepEqual(await driver.evaluate(scripts), expected);
  assert.equal(await driver.evaluate("return typeof window.cubrel.invoke"), "function");
});

test("closing the window from the page ends the launcher", async () => {
  assert.equal(desktop.launcherProcesses().length, 1);
  await driver.evaluate("window.cubrel.window('close'); return null").catch(() => {});
  await desktop.launcherEnded();
});
