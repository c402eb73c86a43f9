#!/usr/bin/env node
// Checks that the modules of src/ (a module is a first folder under src/) include each
// other without a cycle. Reads every `#include "module/..."` line, builds the graph of
// modules and prints each cycle as "a -> b -> a", followed by the include lines that make
// its steps. Exits 0 without a cycle, 1 with one, 2 when the folder cannot be read.
//
//   node scripts/check-module-cycles.mjs [src folder]

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const INCLUDE = /^\s*#\s*include\s*"([^"]+)"/;
const MAX_CYCLES = 100; // elementary cycles can grow fast; the first ones say enough
const SITES_PER_STEP = 3;

/** Every file below `dir`, as paths relative to `root` with "/" separators. */
function filesUnder(root, dir = root) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(root, full));
    else if (entry.isFile()) found.push(path.relative(root, full).split(path.sep).join("/"));
  }
  return found;
}

/** The module graph: module -> (included module -> ["file:line", ...]). */
export function moduleGraph(srcDir) {
  const modules = new Set(
    fs.readdirSync(srcDir, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name),
  );
  const graph = new Map([...modules].sort().map((m) => [m, new Map()]));
  for (const file of filesUnder(srcDir).sort()) {
    const from = file.split("/")[0];
    if (!modules.has(from) || !file.includes("/")) continue;
    const lines = fs.readFileSync(path.join(srcDir, file), "latin1").split("\n");
    lines.forEach((line, i) => {
      const match = INCLUDE.exec(line);
      if (!match) return;
      const to = match[1].split("/")[0];
      if (!match[1].includes("/") || to === from || !modules.has(to)) return;
      const sites = graph.get(from);
      if (!sites.has(to)) sites.set(to, []);
      sites.get(to).push(`src/${file}:${i + 1}`);
    });
  }
  return graph;
}

/** The elementary cycles of the graph, each starting at its smallest module, in order. */
export function findCycles(graph, limit = MAX_CYCLES) {
  const names = [...graph.keys()].sort();
  const cycles = [];
  for (const start of names) {
    // Only modules after `start` may appear on the way, so each cycle is found once.
    const walk = (node, trail, onTrail) => {
      for (const next of [...graph.get(node).keys()].sort()) {
        if (cycles.length >= limit) return;
        if (next === start) cycles.push([...trail, start]);
        else if (next > start && !onTrail.has(next)) {
          onTrail.add(next);
          walk(next, [...trail, next], onTrail);
          onTrail.delete(next);
        }
      }
    };
    walk(start, [start], new Set([start]));
    if (cycles.length >= limit) break;
  }
  return cycles;
}

function main() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const srcDir = path.resolve(process.argv[2] ?? path.join(here, "..", "src"));
  let graph;
  try {
    graph = moduleGraph(srcDir);
  } catch (error) {
    console.error(`check-module-cycles: ${error.message}`);
    return 2;
  }
  const cycles = findCycles(graph, MAX_CYCLES + 1);
  if (cycles.length === 0) {
    console.log(`check-module-cycles: no cycle between the ${graph.size} modules of ${srcDir}`);
    return 0;
  }
  const shown = cycles.slice(0, MAX_CYCLES);
  console.log(`check-module-cycles: ${cycles.length > MAX_CYCLES ? `more than ${MAX_CYCLES}` : shown.length} cycle(s) between modules:`);
  for (const cycle of shown) console.log(`  ${cycle.join(" -> ")}`);

  const steps = new Set();
  for (const cycle of shown) for (let i = 0; i + 1 < cycle.length; i += 1) steps.add(`${cycle[i]} -> ${cycle[i + 1]}`);
  console.log("made by:");
  for (const step of [...steps].sort()) {
    const [from, to] = step.split(" -> ");
    const sites = graph.get(from).get(to);
    const more = sites.length > SITES_PER_STEP ? ` (and ${sites.length - SITES_PER_STEP} more)` : "";
    console.log(`  ${step}: ${sites.slice(0, SITES_PER_STEP).join(", ")}${more}`);
  }
  return 1;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main();
}
