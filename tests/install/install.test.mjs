// `cmake --install` into a scratch prefix: the program, a desktop entry that
// desktop-file-validate accepts and that starts the installed program under the window's
// class, and the logo at every size in the hicolor theme.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

const build = process.env.CUBREL_BUILD_DIR;
const source = process.env.CUBREL_SOURCE_DIR;
const prefix = fs.mkdtempSync(path.join(os.tmpdir(), "cubrel install "));  // a blank in the path too
after(() => fs.rmSync(prefix, { recursive: true, force: true }));

const entryFile = path.join(prefix, "share/applications/ru.cubrel.launcher.desktop");
const sizes = [16, 32, 48, 64, 128, 256, 512];

// The picture as RGBA texels at 16 × 16 (the logo's own grid), sampled pixel by pixel.
const texels = (png) => execFileSync("convert", [png, "-filter", "point", "-resize", "16x16", "rgba:-"]);

test("the install puts the program, its desktop entry and its icons in place", () => {
  execFileSync("cmake", ["--install", build, "--prefix", prefix], { stdio: "pipe" });
  const program = path.join(prefix, "bin/cubrel");
  assert.ok(fs.statSync(program).mode & 0o111, "the program is executable");

  // desktop-file-validate prints what it finds wrong and fails on errors.
  const validated = execFileSync("desktop-file-validate", [entryFile], { encoding: "utf8" });
  assert.equal(validated.trim(), "");
  const entry = Object.fromEntries(
    fs.readFileSync(entryFile, "utf8").split("\n").filter((l) => l.includes("=")).map((l) => l.split(/=(.*)/s).slice(0, 2)));
  assert.equal(entry.Name, "Cubrel");
  assert.equal(entry.Comment, "Cubrel — лаунчер Java Minecraft и модового Horizon");
  assert.equal(entry.Exec, `"${program}"`);
  assert.equal(entry.Icon, "ru.cubrel.launcher");
  assert.equal(entry.StartupWMClass, "ru.cubrel.launcher");
  assert.deepEqual(entry.Categories.split(";").filter(Boolean), ["Game"]);

  const logo = texels(path.join(source, "web/public/logo.png"));
  for (const size of sizes) {
    const icon = path.join(prefix, `share/icons/hicolor/${size}x${size}/apps/ru.cubrel.launcher.png`);
    const png = fs.readFileSync(icon);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], icon);  // IHDR width, height
    assert.ok(texels(icon).equals(logo), `${icon} shows the logo (scripts/make-icons.sh makes the icons again)`);
  }
});
