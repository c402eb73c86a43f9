// The module-cycle check on small source trees made for each case.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../scripts/check-module-cycles.mjs");

/** Writes the files ({"lib/a.cpp": text}) into a fresh folder and runs the check on it. */
function check(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "module-cycles-"));
  try {
    for (const [name, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), text);
    }
    const run = spawnSync(process.execPath, [script, dir], { encoding: "utf8" });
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
  assert.doesNotMatch(run.out, /util ->/);
});

test("a folder that cannot be read is an error of its own", () => {
  const run = spawnSync(process.execPath, [script, path.join(os.tmpdir(), "no-such-src-folder-for-cycles")], { encoding: "utf8" });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /check-module-cycles:/);
});
