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

async function wd(method, route, body) {
  const response = await plainFetch(webdriver + route, {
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

export const click = async (css) => wd("POST", `${await element(css)}/click`, {});
export const clear = async (css) => wd("POST", `${await element(css)}/clear`, {});
export const type = async (css, text) => wd("POST", `${await element(css)}/value`, { text });

// Writes the window as it is now to `file`: after two frames (or half a second when none is drawn).
export async function screenshot(driver, file) {
  await driver.evaluate(`await Promise.race([new Promise((r) => setTimeout(r, 500)),
    new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))]);`);
  fs.writeFileSync(file, Buffer.from(await wd("GET", "/screenshot"), "base64"));
  return file;
}
