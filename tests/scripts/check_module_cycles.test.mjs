// The module-cycle check on small source trees made for each case.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../scripts/check-module-cycles.mjs");

// The README sentence the check reads its order from, as the real README words it.
const ORDER_README = "- A module includes only modules before it in this order: `util`, `net`, `progress`,\n" +
  "  `remote`, `account`, `lib` (`scripts/check-module-cycles.mjs` prints any cycle).\n";

/**
 * Writes the files ({"lib/a.cpp": text}) into a fresh folder's "src", the README beside it
 * (the module order above unless `readme` is given) and the page's scripts ({"a.js": text})
 * into "web", and runs the check on them.
 */
function check(files, { readme = ORDER_README, web = null } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "module-cycles-"));
  const write = (name, text) => {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  };
  try {
    for (const [name, text] of Object.entries(files)) write(path.join("src", name), text);
    if (readme !== null) write("README.md", readme);
    const args = [script, path.join(dir, "src")];
    if (web) {
      for (const [name, text] of Object.entries(web)) write(path.join("web", name), text);
      args.push("--web", path.join(dir, "web"));
    }
    const run = spawnSync(process.execPath, args, { encoding: "utf8" });
    return { code: run.status, out: run.stdout, err: run.stderr };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test("a tree whose modules include each other one way only passes", () => {
  const run = check({
    "lib/router.cpp": '#include "lib/router.h"\n#include "util/json.h"\n#include <account/x.h>\n',
    "lib/router.h": '#include "util/result.h"\n#include "nlohmann/json.hpp"\n',
    "util/json.h": '// #include "lib/router.h"\n#include "util/result.h"\n',
    "util/result.h": "",
    "CMakeLists.txt": '#include "lib/x.h"\n',
  });
  assert.equal(run.code, 0, run.out + run.err);
  assert.match(run.out, /no cycle between the 2 modules/);
});

test("an include of a later module and a module the order does not list both fail", () => {
  const run = check({
    "net/http.h": '#include "util/result.h"\n',
    "util/result.h": '#pragma once\n#include "progress/events.h"\n',
    "progress/events.h": "// the events\n",
    "server_workspace/export.cpp": '#include "util/result.h"\n',
  });
  assert.equal(run.code, 1, run.out + run.err);
  assert.match(run.out, /does not list: server_workspace\n/);
  const against = run.out.split("against the README's order:\n")[1]?.split("\n").filter((l) => l.startsWith("  ")) ?? [];
  assert.deepEqual(against, ["  util -> progress: src/util/result.h:2"]);
  assert.doesNotMatch(run.out, /cycle\(s\)/);
});

test("every cycle is printed once, with the include lines that make its steps", () => {
  const run = check({
    "lib/commands.h": '#include "account/session.h"\n',
    "account/session.h": '#pragma once\n  #  include "lib/app.h"\n',
    "lib/app.h": "",
    "net/http.h": '#include "progress/progress.h"\n',
    "progress/progress.h": '#include "remote/manifest.h"\n',
    "remote/manifest.h": '#include "net/http.h"\n',
    "util/json.h": '#include "net/http.h"\n',
  });
  assert.equal(run.code, 1, run.out + run.err);
  const cycles = run.out.split("\n").filter((l) => l.startsWith("  ") && !l.includes(":"));
  assert.deepEqual(cycles.map((l) => l.trim()), ["account -> lib -> account", "net -> progress -> remote -> net"]);
  assert.match(run.out, /account -> lib: src\/account\/session\.h:2/);
  // util -> net goes against the order but is on no cycle.
  assert.doesNotMatch(run.out.split("cycle(s):")[1], /util ->/);
});

test("the page's import cycles fail only when the page is read", () => {
  const web = {
    "main.js": 'import "./shell.js";\nimport { x } from "./util.js";\n',
    "shell.js": 'import {\n  a,\n} from "./dock.js";\nconst s = "./main.js";\n',
    "dock.js": '// import "./main.js";\nexport const a = 1;\nexport async function later() {\n  return import("./shell.js");\n}\n',
    "util.js": 'export { a as x } from "./dock.js";\nimport * as three from "three";\n',
  };
  const tree = { "util/a.h": "" };
  assert.equal(check(tree).code, 0);
  const run = check(tree, { web });
  assert.equal(run.code, 1, run.out + run.err);
  const cycles = run.out.split("\n").filter((l) => l.startsWith("  ") && !l.includes(": "));
  assert.deepEqual(cycles.map((l) => l.trim()), ["dock.js -> shell.js -> dock.js"]);
  assert.match(run.out, /dock\.js -> shell\.js: dock\.js:4/);
  assert.match(run.out, /shell\.js -> dock\.js: shell\.js:3/);
});

test("a folder that cannot be read is an error of its own", () => {
  const run = spawnSync(process.execPath, [script, path.join(os.tmpdir(), "no-such-src-folder-for-cycles")], { encoding: "utf8" });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /check-module-cycles:/);
  for (const readme of [null, "# Cubrel\nNo order here.\n"]) {
    const missing = check({ "util/a.h": "" }, { readme });
    assert.equal(missing.code, 2, missing.out);
    assert.match(missing.err, /check-module-cycles: .*README/);
  }
});
