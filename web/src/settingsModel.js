// What the settings page and the journal show for given values. Pure: no DOM, no bridge.

import { formatBytes } from "./util.js";

export const RESOLUTIONS = ["1280x720", "1366x768", "1600x900", "1920x1080", "2560x1440"];
export const CUSTOM = "custom";

/** The size option that matches width × height, or "custom". */
export function resolutionChoice(width, height) {
  const key = `${width}x${height}`;
  return RESOLUTIONS.includes(key) ? key : CUSTOM;
}

/** An option's width and height ("1920x1080" → {width: 1920, height: 1080}). */
export function resolutionSize(choice) {
  const [width, height] = String(choice).split("x").map(Number);
  return { width, height };
}

export const WIDTH_RANGE = [640, 7680];
export const HEIGHT_RANGE = [480, 4320];

/** A typed size field as the number to save: empty, zero or nonsense gives the fallback;
 *  any other number becomes a whole one within the field's range [min, max]. */
export function sizeField(text, fallback, [min, max]) {
  const n = Math.floor(Number(text));
  if (!Number.isFinite(n) || n === 0) return fallback;
  return Math.min(max, Math.max(min, n));
}

/** The render distance as stored: 1 is not a distance the game takes, so it becomes 2. */
export const renderDistance = (value) => (Number(value) === 1 ? 2 : Number(value));

/** "как в игре" for 0, else "<n> чанков". */
export const renderDistanceLabel = (value) => (renderDistance(value) === 0 ? "как в игре" : `${renderDistance(value)} чанков`);

/** The filled share of a range control, as the style variable's text. */
export function rangeFill(value, min, max) {
  return `${((Number(value) - min) / (max - min)) * 100}%`;
}

// A whole word: no letter, digit or "_" of any script on either side. JavaScript's \b knows
// only ASCII letters, so it would find no word in "ошибка".
const ERROR_WORD = /(?<![\p{L}\p{N}_])(?:error|ошибка|panic|failed|exception)(?![\p{L}\p{N}_])/u;
const WARN_WORD = /(?<![\p{L}\p{N}_])warn/u;

/** "err", "warn" or "" for one journal line. */
export function logLevel(line) {
  const text = String(line).toLowerCase();
  if (ERROR_WORD.test(text)) return "err";
  if (WARN_WORD.test(text)) return "warn";
  return "";
}

/** The size boxes of the disk usage, in their order, with the size to show: a folder too
 *  deep to measure comes as null, "неизвестно". */
export function usageBoxes(usage) {
  return [
    ["Игра", usage?.versions],
    ["Ресурсы", usage?.minecraft],
    ["Миры и логи", usage?.game],
  ].map(([label, bytes]) => ({ label, size: bytes === null ? "неизвестно" : formatBytes(Number(bytes) || 0) }));
}

/** The build-source status line for `check_source`'s answer. */
export function sourceStatusView(answer) {
  if (answer?.found) {
    const tail = answer.update ? " — новая, поставится при следующем запуске" : " — установлена";
    return { className: "ok", title: `${String(answer.label ?? "")}${tail}`, path: String(answer.path ?? "") };
  }
  return { className: "bad", title: String(answer?.error ?? ""), path: "" };
}
