// The real launcher driven through WebDriver: the window, the command bridge, the security
// policy and the page's own scheme.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { Desktop, Driver, waitFor } from "./session.mjs";

const NOWHERE = "http://127.0.0.1:9";  // a closed port: every outside service fails at once

let desktop;
let driver;

before(async () => {
  desktop = await Desktop.start();
  // The calls below go nowhere off this machine: an administrator catalogue (the server
  // commands served too) with every service at a closed port, and the open commands writing
  // to a file instead of reaching the desktop.
  const brand = path.join(desktop.home, "brand.json");
  const servers = [{ id: "north-1", client: "java", version: "1.21.1", enabled: true, name: "North", address: "127.0.0.1:9" }];
  fs.writeFileSync(brand, JSON.stringify({ name: "Cubrel", servers, api_url: `${NOWHERE}/`, update_url: `${NOWHERE}/launcher/manifest`, admin: true }));
  // The default ten-minute fail-safe stays out of the way: only the page can show the window here.
  driver = await Driver.start(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MIRROR: NOWHERE,
    CUBREL_TEST_OPEN_LOG: path.join(desktop.home, "opened.log"),
  });
});

const launcherLog = () => {
  try {
    return fs.readFileSync(path.join(desktop.home, "launcher.log"), "utf8");
  } catch {
    return "";
  }
};

// Lone UTF-16 surrogates, as a text cut inside an emoji or pasted damaged holds them: high and
// low, at the start, in the middle and at the end, and a low one before a high one.
const LONE = ["\ud800", "\udfff", "\udbfftail", "head\udc00", "a\ud800b", "\udc00\ud800"];

// A value as the launcher reads it: every lone surrogate as U+FFFD, in keys too.
function wellFormed(value) {
  if (typeof value === "string") return value.toWellFormed();
  if (Array.isArray(value)) return value.map(wellFormed);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.entries(value).map(([key, v]) => [key.toWellFormed(), wellFormed(v)]));
  return value;
}

const KINDS = ["failed", "cancelled", "busy", "refused", "network", "io", "bad_input"];

/**
 * Makes the calls [kind, name, args] in the page all at once ("invoke" a command, "window" an
 * operation, any other kind the test build's request) and waits until every one has settled.
 * The arguments travel as JSON text, so a lone surrogate reaches the page as it is. Answers
 * {value} or {error, kind} in order, the error cut to 300 characters; `brief` keeps only the
 * value's type. A call left unanswered fails the wait, naming it.
 */
async function callAll(calls, what, { brief = false } = {}) {
  await driver.evaluate(
    `const [calls, brief] = args;
     const run = (kind, name, a) =>
       kind === "invoke" ? window.cubrel.invoke(name, a) : kind === "window" ? window.cubrel.window(name) : window.cubrel.testSend(kind, name, a);
     window.__calls = calls.map(() => null);
     calls.forEach(([kind, name, text], i) => {
       let call;
       try {
         call = Promise.resolve(run(kind, name, text === undefined ? undefined : JSON.parse(text)));
       } catch (error) {
         call = Promise.reject(error);
       }
       call.then(
         (value) => ({ value: brief ? typeof value : value === undefined ? null : value }),
         (error) => ({ error: String(error?.message).slice(0, 300), kind: error?.kind }),
       ).then((answer) => { window.__calls[i] = answer; });
     });`,
    calls.map(([kind, name, args]) => [kind, name, args === undefined ? undefined : JSON.stringify(args)]),
    brief,
  );
  try {
    await waitFor(what, () => driver.evaluate("return window.__calls.every(Boolean)"));
  } catch (error) {
    const answers = await driver.evaluate("return window.__calls");
    const left = calls.filter((_, i) => !answers[i]).map(([kind, name, args]) => `${kind} ${name} ${JSON.stringify(args)?.slice(0, 200)}`);
    throw new Error(`${error.message}: ${left.length} of ${calls.length} unanswered: ${left.slice(0, 20).join("; ")}`);
  }
  return driver.evaluate("return window.__calls");
}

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

test("a recorder that starts after the page has heard an event still has it, and a later one starts empty", async () => {
  // Sent and delivered (a marker after it has come) before anything records it, as a setup the
  // boot started can end before a test attaches.
  const sendAndWait = (name, payload) => driver.evaluate(
    `const marks = [];
     const stop = window.cubrel.listen("mark", (p) => marks.push(p));
     await window.cubrel.testSend("test_emit", args[0], args[1]);
     await window.cubrel.testSend("test_emit", "mark", 1);
     while (marks.length < 1) await new Promise((r) => setTimeout(r, 20));
     stop();
     return null;`, name, payload);
  const probes = () => driver.evaluate(`return window.roadEvents.filter((e) => e.payload?.kind === "probe").map((e) => e.payload.n)`);
  await sendAndWait("task-done", { kind: "probe", n: 1 });
  await driver.recordEvents(["task-done"]);
  assert.deepEqual(await probes(), [1]);
  await sendAndWait("task-done", { kind: "probe", n: 2 });
  assert.deepEqual(await probes(), [1, 2]);
  await driver.recordEvents(["task-done"]);
  await sendAndWait("task-done", { kind: "probe", n: 3 });
  assert.deepEqual(await probes(), [3]);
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

test("a lone surrogate in a call's texts reads as U+FFFD, and the call is answered like any other", async () => {
  const rows = LONE.flatMap((s) => [
    // Synchronous, on the command thread; each may admit a task.
    ["invoke", "start_setup", { forcePrepare: false, client: s }],
    ["invoke", "play", { quick: { kind: "server", value: s, [s]: { [s]: [s] } } }],
    // Asynchronous, on the runtime's workers.
    ["invoke", "open_url", { url: s }],
    ["invoke", "open_url", { [s]: s, url: `https://example.invalid/${s}` }],
    ["invoke", "server_command", { line: s }],
    ["invoke", "save_settings", { settings: { extra_args: `-D${s}`, [s]: { [s]: [s, { [s]: s }] } } }],
    // On the pool for outside waits.
    ["invoke", "ping_server", { address: s }],
    ["invoke", "account_auth", { action: "login", nickname: s, password: s }],
    // Answered from a task of the launcher's own, the texts coming back.
    ["test_answer", "", { ms: 0, value: { [s]: [s, { [s]: s }], text: s } }],
  ]);
  const answers = await callAll(rows, "every call with a lone surrogate answered");
  rows.forEach(([kind, name, args], i) => {
    const row = `${name || kind} ${JSON.stringify(args)}: ${JSON.stringify(answers[i])}`;
    // Where the text is not acceptable, the launcher's own sentence.
    if ("error" in answers[i]) assert.match(answers[i].error, /[А-Яа-яЁё]/, row);
    assert.notEqual(answers[i].error, "Нет ответа лаунчера", row);
    if (name === "save_settings") assert.equal(answers[i].value?.extra_args, wellFormed(args.settings.extra_args), row);
    if (kind === "test_answer") assert.deepEqual(answers[i].value, wellFormed(args.value), row);
  });
  const opened = fs.readFileSync(path.join(desktop.home, "opened.log"), "utf8").trim().split("\n");
  for (const s of LONE) assert.ok(opened.includes(`https://example.invalid/${s.toWellFormed()}`), `${JSON.stringify(s)} in ${opened}`);
});

test("a post the launcher cannot read, and a call it drops, get \"Нет ответа лаунчера\" and the log says why", async () => {
  const refused = await driver.evaluate(
    `const post = (message) => window.webkit.messageHandlers.cubrel.postMessage(message)
       .then(() => "answered", (error) => String(error?.message ?? error));
     return [await post({ kind: "invoke", name: "snapshot", id: "x" }), await post("{"), await post('{"kind":"invoke","name":"snapshot"}')];`,
  );
  assert.deepEqual(refused, Array(3).fill("Нет ответа лаунчера"));
  // Nested 90,000 levels, which a command's walk of the value could not survive, and a raw
  // lone surrogate, at which WebKit cuts the text it hands over: refused like the rest. So
  // are 200 more unreadable posts, whose lines the log thins to none within the minute.
  const deep = `{"id":"deep","kind":"invoke","name":"save_profile","args":{"data":${"[".repeat(90000)}${"]".repeat(90000)}}}`;
  const more = await driver.evaluate(
    `const post = (message) => window.webkit.messageHandlers.cubrel.postMessage(message)
       .then(() => "answered", (error) => String(error?.message ?? error));
     const answers = [await post(args[0]), await post('{"id":"cut","kind":"invoke","name":"snapshot","args":{"x":"\\ud800"}}')];
     for (let i = 0; i < 200; i += 1) answers.push(await post("{"));
     return answers;`,
    deep,
  );
  assert.deepEqual(more, Array(202).fill("Нет ответа лаунчера"));
  assert.deepEqual(Object.keys(await driver.invoke("snapshot", {})), ["value"]);
  assert.deepEqual(await driver.evaluate(
    `return window.cubrel.testSend("test_drop", "", {}).then(() => "answered", (error) => [error.message, error.kind])`,
  ), ["Нет ответа лаунчера", "failed"]);
  const log = launcherLog();
  const unread = log.split("\n").filter((line) => line.startsWith("Вызов страницы не прочитан ("));
  for (const why of ["(сообщение не текст)", "(JSON не читается с байта 2)", "(нет id)"])
    assert.ok(unread.some((line) => line.includes(why)), `${why} in ${log}`);
  assert.equal(unread.filter((line) => line.includes("(JSON не читается")).length, 1, log);
  assert.match(log, /^Вызов страницы test_drop остался без ответа: ей отправлено «Нет ответа лаунчера»$/m);
  // What JSON cannot write fails in the page at once; what it leaves out (a function) is left out.
  const page = await driver.evaluate(
    `const settle = (p) => p.then(() => "answered", (error) => error instanceof TypeError ? "refused by JSON" : error.message);
     return [await settle(window.cubrel.invoke("open_url", { url: 1n })),
             await settle(window.cubrel.invoke("open_url", { url: "https://example.invalid/", f: () => 1 }))];`,
  );
  assert.deepEqual(page, ["refused by JSON", "answered"]);
});

test("event texts that are not UTF-8 reach the page as U+FFFD, however the events go", async () => {
  const bytes = Buffer.concat([Buffer.from("a"), Buffer.from([0xff]), Buffer.from("b"), Buffer.from([0x80]), Buffer.from("cЖ"), Buffer.from([0xc3])]);
  const shown = "a\ufffdb\ufffdcЖ\ufffd";
  const seen = await driver.evaluate(
    `const got = [];
     const stop = window.cubrel.listen("bytes", (p) => got.push(p));
     for (const via of ["emit", "batch", "lines"]) {
       await window.cubrel.testSend("test_emit_bytes", "bytes", { via, hex: args[0] });
       while (got.length < 1 + ["emit", "batch", "lines"].indexOf(via)) await new Promise((r) => setTimeout(r, 20));
     }
     stop();
     return got;`,
    bytes.toString("hex"),
  );
  assert.deepEqual(seen, [{ text: shown }, { text: shown }, { text: shown, line: shown }]);
});

test("every command answers every hostile call, and the launcher and its page live on", async () => {
  const big = "x".repeat(65536) + LONE[0];
  // As deep as a call may nest (three levels of the call around it): a deeper one is refused.
  let deep = [LONE[1]];
  for (let i = 0; i < 120; i += 1) deep = [deep];
  const hostile = [
    ...LONE, "", " ", "\u0000", "\n\r\t", "%00%ff", "../../../../etc/passwd", "/etc/passwd", "file:///etc/passwd",
    "https://\ud800/", big, 0, -1, 1.5, 1e308, 2 ** 64, true, false, null, [], {}, [LONE[0], { [LONE[1]]: LONE[2] }],
    { [LONE[0]]: { [LONE[3]]: [LONE[4]] } }, deep,
  ];
  // Every command with the keys it reads, and arguments it would take (to reach each key).
  const commands = {
    snapshot: {}, check_source: {}, save_settings: { settings: {} }, start_setup: { forcePrepare: false, client: "java" },
    play: { quick: null }, cancel_task: {}, stop_game: {}, list_worlds: {}, get_profile: {},
    save_profile: { data: { revision: 0, model: "classic" }, capePreview: null }, save_skin: { data: "", model: "classic" },
    set_skin_model: { model: "classic" }, save_cape: { data: "", style: null }, clear_profile_file: { which: "cape" },
    ping_server: { address: "127.0.0.1:9" }, check_updates: {}, server_status: {}, server_config: {},
    server_save_config: { config: {} }, server_start: {}, server_stop: {}, server_command: { line: "list" },
    open_folder: { which: "logs" }, open_file: { path: "logs/latest.log" }, open_url: { url: "https://example.invalid/" },
    reinstall: { client: "java" }, disk_usage: {}, server_inventory: {}, server_archives: {}, server_archive: {},
    account_restore: {}, account_auth: { action: "login", nickname: "Steve_1", password: "secret" },
    account_change_nickname: { nickname: "Steve_2", password: "secret" }, account_status: {}, app_update_install: {},
    app_update_check: {}, start_content_watch: {},
  };
  // The fields of the object arguments.
  const fields = {
    settings: ["nickname", "width", "height", "fullscreen", "render_distance", "hide_on_launch", "source_mode", "local_source",
      "minecraft_dir", "extra_args", "download_jobs", "selected_version", "selected_server", "selected_server_id", "onboarding_done"],
    quick: ["kind", "value"],
    data: ["revision", "model", "skin", "cape", "capeCode"],
    config: ["port", "motd", "max_players", "game_mode", "difficulty", "seed", "view_distance", "pvp", "allow_flight", "eula"],
  };
  const calls = [];
  const whole = [undefined, null, [], 5, LONE[2], [LONE[0]], { [LONE[0]]: LONE[1] }, { extra: hostile.at(-2) }];
  for (const [name, base] of Object.entries(commands)) {
    for (const args of whole) calls.push(["invoke", name, args]);
    for (const key of Object.keys(base)) {
      for (const value of hostile) calls.push(["invoke", name, { ...base, [key]: value }]);
      for (const field of fields[key] ?? [])
        for (const value of hostile) calls.push(["invoke", name, { ...base, [key]: { ...base[key], [field]: value } }]);
    }
  }
  for (const name of [...LONE, "", "Snapshot", big]) calls.push(["invoke", name, {}]);
  for (const op of [...LONE, "", "fly"]) calls.push(["window", op]);
  assert.equal(Object.keys(commands).length, 37);

  const answers = await callAll(calls, "every hostile call answered", { brief: true });
  calls.forEach((call, i) => {
    const answer = answers[i];
    if ("value" in answer) return;
    const what = `${call[0]} ${call[1]} ${JSON.stringify(call[2])?.slice(0, 200)}: ${JSON.stringify(answer)}`;
    assert.ok(answer.error.length > 0 && KINDS.includes(answer.kind), what);
    assert.notEqual(answer.error, "Нет ответа лаунчера", what);
  });
  assert.equal(desktop.launcherProcesses().length, 1);
  assert.deepEqual(await driver.invoke("open_url", { url: "https://example.invalid/after" }), { value: null });
  console.log(`# ${calls.length} hostile calls answered`);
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
