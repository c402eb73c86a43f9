// The page decides on an error's kind, never on its sentence: no script of web/src compares
// an error's text with a string or looks for words in it. The check reads the sources, so a
// new comparison fails here before a reworded sentence breaks it in the field.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/src");

// A name that holds an error or its text: error, err, failure, reason, message, errorText(…),
// a member such as event.error or outcome.message. A name that ends in "kind" or "Kind"
// (error_kind, errorKind) is the kind and may be compared.
const ERROR_NAME = String.raw`(?:errorText\([^()]*\)|[\w$.?]*(?:\b|_)(?:error|err|failure|reason|message)(?![\w$]))`;
const STRING = String.raw`(?:"[^"]*"|'[^']*'|\x60[^\x60]*\x60)`;
const RULES = [
  new RegExp(String.raw`${ERROR_NAME}\s*[!=]==?\s*${STRING}`),
  new RegExp(String.raw`${STRING}\s*[!=]==?\s*${ERROR_NAME}`),
  new RegExp(String.raw`${ERROR_NAME}\s*\.\s*(?:includes|startsWith|endsWith|indexOf|match|search)\s*\(`),
  new RegExp(String.raw`\.test\(\s*${ERROR_NAME}\s*\)`),
];

/** The lines of `source` (comments blanked) that compare an error's text. */
function sentenceComparisons(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " ")).replace(/(^|[^:\\])\/\/.*$/gm, "$1");
  return code
    .split("\n")
    .map((line, i) => ({ line: line.trim(), at: i + 1 }))
    .filter(({ line }) => RULES.some((rule) => rule.test(line)));
}

test("the check finds a comparison with an error's sentence and lets the kind through", () => {
  const flagged = [
    'if (error === "Отменено") return;',
    "if (errorText(e) !== 'Отменено') show();",
    'const cancelled = event?.error === "Отменено";',
    'if ("Отменено" == message) stop();',
    "if (err.includes(\"нет сети\")) retry();",
    "if (/сети/.test(reason)) retry();",
    "if (failure.message.startsWith(`API`)) retry();",
  ];
  for (const line of flagged) assert.equal(sentenceComparisons(line).length, 1, line);
  const allowed = [
    'if (event?.error_kind === "cancelled") return;',
    'if (error.kind === "network") retry();',
    'if (errorKind(error) === "cancelled") return;',
    'showToast("Ошибка", errorText(error), "error");',
    'if (level === "err") mark();',
    '// error === "Отменено" in a comment',
    'const ERROR_WORD = /error|ошибка/; if (ERROR_WORD.test(text)) return "err";',
  ];
  for (const line of allowed) assert.deepEqual(sentenceComparisons(line), [], line);
});

test("no script of the page compares an error's sentence", () => {
  const found = [];
  for (const name of fs.readdirSync(SRC).filter((n) => n.endsWith(".js"))) {
    for (const { line, at } of sentenceComparisons(fs.readFileSync(path.join(SRC, name), "utf8")))
      found.push(`${name}:${at}: ${line}`);
  }
  assert.deepEqual(found, []);
});
