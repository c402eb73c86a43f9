#!/usr/bin/env node
// Checks the structure of the native modules and of the page's scripts.
//
// The modules of src/ (a module is a first folder under src/) must follow the order that the
// README's "Layout" section gives ("A module includes only modules before it in this order:
// `util`, ..."): every module is listed there, and a module includes only modules before it.
// Reads every `#include "module/..."` line and prints each include against the order and each
// cycle between modules as "a -> b -> a", followed by the include lines that make its steps.
// With --web, the page's scripts (every .js file of the folder) are read too and each cycle of
// relative imports between them is printed as "a.js -> b.js -> a.js".
// Exits 0 when all holds, 1 when something does not, 2 when a folder or the README cannot be
// read or the README gives no order.
//
//   node scripts/check-module-cycles.mjs [src folder] [--readme README.md] [--web web/src]
//
// The README defaults to the one beside the src folder.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const INCLUDE = /^\s*#\s*include\s*"([^"]+)"/;
const MAX_CYCLES = 100; // elementary cycles can grow fast; the first ones say enough
const SITES_PER_STEP = 3;
const ORDER_PHRASE = "in this order:";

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

/**
 * The module order of the README's sentence "... in this order: `a`, `b`, ...": the names in
 * backticks after the phrase, up to the first parenthesis or full stop. Null without one.
 */
export function readmeOrder(text) {
  const at = text.indexOf(ORDER_PHRASE);
  if (at < 0) return null;
  const rest = text.slice(at + ORDER_PHRASE.length);
  const end = rest.search(/[(.]/);
  const names = [...(end < 0 ? rest : rest.slice(0, end)).matchAll(/`([^`]+)`/g)].map((m) => m[1]);
  return names.length > 0 ? names : null;
}

/** The modules the order does not list, and each include of a module at or after its own place. */
export function orderFindings(graph, order) {
  const rank = new Map(order.map((name, i) => [name, i]));
  const unlisted = [...graph.keys()].filter((m) => !rank.has(m)).sort();
  const against = [];
  for (const [from, targets] of graph) {
    if (!rank.has(from)) continue;
    for (const [to, sites] of [...targets].sort(([a], [b]) => (a < b ? -1 : 1))) {
      if (rank.has(to) && rank.get(to) > rank.get(from)) against.push({ from, to, sites });
    }
  }
  return { unlisted, against };
}

/** The elementary cycles of the graph, each starting at its smallest node, in order. */
export function findCycles(graph, limit = MAX_CYCLES) {
  const names = [...graph.keys()].sort();
  const cycles = [];
  for (const start of names) {
    // Only nodes after `start` may appear on the way, so each cycle is found once.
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

// Static imports and re-exports (`import x from "./a.js"`, `import "./a.js"`, `export * from
// "./a.js"`) at the start of a line, and dynamic `import("./a.js")`.
const STATIC_IMPORT = /^[ \t]*(?:import|export)\b[^;"'`]*?(?:\bfrom\s*)?["']([^"'\n]+)["']/gm;
const DYNAMIC_IMPORT = /\bimport\(\s*["']([^"'\n]+)["']\s*\)/g;

/** The page's import graph: file -> (imported file -> ["file:line", ...]), relative imports only. */
export function importGraph(webDir) {
  const files = filesUnder(webDir).filter((f) => f.endsWith(".js")).sort();
  const known = new Set(files);
  const graph = new Map(files.map((f) => [f, new Map()]));
  for (const file of files) {
    const text = fs.readFileSync(path.join(webDir, file), "utf8");
    for (const pattern of [STATIC_IMPORT, DYNAMIC_IMPORT]) {
      for (const match of text.matchAll(pattern)) {
        const spec = match[1];
        if (!spec.startsWith("./") && !spec.startsWith("../")) continue;
        const to = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec));
        if (!known.has(to) || to === file) continue;
        const line = text.slice(0, match.index + match[0].indexOf(spec)).split("\n").length;
        const sites = graph.get(file);
        if (!sites.has(to)) sites.set(to, []);
        sites.get(to).push(`${file}:${line}`);
      }
    }
  }
  return graph;
}

function printCycles(title, graph, cycles, where) {
  const shown = cycles.slice(0, MAX_CYCLES);
  console.log(`${title}: ${cycles.length > MAX_CYCLES ? `more than ${MAX_CYCLES}` : shown.length} cycle(s):`);
  for (const cycle of shown) console.log(`  ${cycle.join(" -> ")}`);
  const steps = new Set();
  for (const cycle of shown) for (let i = 0; i + 1 < cycle.length; i += 1) steps.add(`${cycle[i]} -> ${cycle[i + 1]}`);
  console.log("made by:");
  for (const step of [...steps].sort()) {
    const [from, to] = step.split(" -> ");
    const sites = graph.get(from).get(to);
    const more = sites.length > SITES_PER_STEP ? ` (and ${sites.length - SITES_PER_STEP} more)` : "";
    console.log(`  ${step}: ${sites.slice(0, SITES_PER_STEP).map(where).join(", ")}${more}`);
  }
}

function parseArguments(argv, here) {
  const options = { src: null, readme: null, web: null };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === "--readme" || argv[i] === "--web") options[argv[i].slice(2)] = argv[++i];
    else options.src = argv[i];
  }
  options.src = path.resolve(options.src ?? path.join(here, "..", "src"));
  options.readme = path.resolve(options.readme ?? path.join(options.src, "..", "README.md"));
  if (options.web) options.web = path.resolve(options.web);
  return options;
}

function main() {
  const options = parseArguments(process.argv.slice(2), path.dirname(fileURLToPath(import.meta.url)));
  let graph;
  let order;
  let pageGraph = null;
  try {
    graph = moduleGraph(options.src);
    order = readmeOrder(fs.readFileSync(options.readme, "utf8"));
    if (options.web) pageGraph = importGraph(options.web);
  } catch (error) {
    console.error(`check-module-cycles: ${error.message}`);
    return 2;
  }
  if (!order) {
    console.error(`check-module-cycles: ${options.readme} gives no module order ("${ORDER_PHRASE} \`a\`, ...")`);
    return 2;
  }

  let failed = false;
  const { unlisted, against } = orderFindings(graph, order);
  if (unlisted.length > 0) {
    failed = true;
    console.log(`check-module-cycles: module(s) the README's order does not list: ${unlisted.join(", ")}`);
  }
  if (against.length > 0) {
    failed = true;
    console.log("check-module-cycles: include(s) against the README's order:");
    for (const { from, to, sites } of against) {
      const more = sites.length > SITES_PER_STEP ? ` (and ${sites.length - SITES_PER_STEP} more)` : "";
      console.log(`  ${from} -> ${to}: ${sites.slice(0, SITES_PER_STEP).join(", ")}${more}`);
    }
  }
  const cycles = findCycles(graph, MAX_CYCLES + 1);
  if (cycles.length > 0) {
    failed = true;
    printCycles("check-module-cycles: modules", graph, cycles, (site) => site);
  }
  if (pageGraph) {
    const pageCycles = findCycles(pageGraph, MAX_CYCLES + 1);
    if (pageCycles.length > 0) {
      failed = true;
      printCycles(`check-module-cycles: imports of ${options.web}`, pageGraph, pageCycles, (site) => site);
    }
  }
  if (!failed) {
    const page = pageGraph ? ` and no import cycle between the ${pageGraph.size} scripts of ${options.web}` : "";
    console.log(`check-module-cycles: no cycle between the ${graph.size} modules of ${options.src}, all in order${page}`);
  }
  return failed ? 1 : 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main();
}
