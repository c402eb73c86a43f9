// Small shared functions of the page. Pure: no DOM, no bridge, so they run under node too.

const BYTE_UNITS = ["Б", "КБ", "МБ", "ГБ", "ТБ"];

/** A byte count as "512 Б", "1.5 КБ", "120 МБ": one decimal below 100, none from 100 up. */
export function formatBytes(n) {
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${n} ${BYTE_UNITS[0]}`;
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${BYTE_UNITS[unit]}`;
}

/** The text to show for a failure: native errors arrive as Error objects carrying the
 *  launcher's sentence (and the error's `kind`), page errors as text or Error objects. */
export function errorText(value) {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

/** Seconds as "2 ч 5 мин", "3 мин 7 с" or "42 с". */
export function formatDuration(seconds) {
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h} ч ${m} мин`;
  if (m > 0) return `${m} мин ${s} с`;
  return `${s} с`;
}

/** 32-bit FNV-1a over the UTF-16 code units of a text, unsigned. */
export function fnv1a32(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash >>> 0;
}

/** A repeatable xorshift32 sequence in [0, 1) with four decimals; seed 0 counts as 1. */
export function seededRandom(seed) {
  let x = seed | 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return ((x >>> 0) % 10000) / 10000;
  };
}

// Dates in the page's own code, as the "ru-RU" locale writes them: the script engine's locale
// formatting loads ICU's date formats and calendars, over a megabyte, for two fixed shapes.
const MONTHS_OF = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"];
const twoDigits = (n) => String(n).padStart(2, "0");

/** The local time of a date as "09:05:03", as toLocaleTimeString("ru-RU") writes it. */
export function formatClock(date) {
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map(twoDigits).join(":");
}

/** The local day and month of a date as "5 марта", as toLocaleDateString("ru-RU",
 *  {day: "numeric", month: "long"}) writes it. */
export function formatDayMonth(date) {
  return `${date.getDate()} ${MONTHS_OF[date.getMonth()]}`;
}
