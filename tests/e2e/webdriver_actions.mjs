// Clicks, typing and screenshots in the real window through WebKitWebDriver. session.mjs
// keeps its WebDriver session to itself, so its address is noted here when the session is
// created; import this module before the session starts.
import fs from "node:fs";

let webdriver = "";
const plainFetch = globalThis.fetch;
globalThis.fetch = async (url, init) => {
  const response = await plainFetch(url, init);
  if (init?.method === "POST" && String(url).endsWith("/session")) {
    const id = (await response.clone().json()).value?.sessionId;
    if (id) webdriver = `${String(url)}/${id}`;
  }
  return response;
};

/** A fetch whose failure names its cause: a WebDriver gone with its launcher (ECONNREFUSED)
 *  reads apart from one that never answered (a headers timeout after five minutes). */
async function fetchNamingCause(url, init) {
  try {
    return await plainFetch(url, init);
  } catch (error) {
    if (!(error instanceof TypeError) || !error.cause) throw error;
    throw new Error(`${init?.method ?? "GET"} ${url}: ${error.message} (${error.cause.code ?? ""} ${error.cause.message})`, { cause: error });
  }
}

async function wd(method, route, body) {
  const response = await fetchNamingCause(webdriver + route, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const answer = await response.json();
  if (answer.value?.error) throw new Error(`${route}: ${answer.value.error}: ${answer.value.message}`);
  return answer.value;
}

async function element(css) {
  const found = await wd("POST", "/element", { using: "css selector", value: css });
  return `/element/${Object.values(found)[0]}`;
}

/** Clicks the element once nothing covers it: a toast (a failed automatic setup's among them)
 *  may lie over it for a few seconds, and WebDriver then refuses the click. */
export async function click(css, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await wd("POST", `${await element(css)}/click`, {});
    } catch (error) {
      if (!/element click intercepted/.test(error.message) || Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}
export const clear = async (css) => wd("POST", `${await element(css)}/clear`, {});
export const type = async (css, text) => wd("POST", `${await element(css)}/value`, { text });

/** Registers `nickname` through the welcome dialog's buttons and the account form's fields. */
export async function registerFromWelcome(nickname, password = "secret-pass") {
  await click("#welcome-register");
  await type("#account-nick", nickname);
  await type("#account-password", password);
  await type("#account-repeat", password);
  await click("#account-submit");
}

/** Presses the mouse's left button at the first point of `points` ([x, y] in the viewport),
 *  moves through the rest and lets go: one drag with real pointer events. */
export async function drag(points) {
  const at = ([x, y]) => ({ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 });
  const steps = [at(points[0]), { type: "pointerDown", button: 0 }, ...points.slice(1).map(at), { type: "pointerUp", button: 0 }];
  await wd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }] });
  await wd("DELETE", "/actions");
}

// Writes the window as it is now to `file`: after two frames (or half a second when none is drawn).
export async function screenshot(driver, file) {
  await driver.evaluate(`await Promise.race([new Promise((r) => setTimeout(r, 500)),
    new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))]);`);
  fs.writeFileSync(file, Buffer.from(await wd("GET", "/screenshot"), "base64"));
  return file;
}
