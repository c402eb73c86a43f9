// Takes a picture of the built page at the window's size: node screenshot.mjs out.png [page]
// The fake bridge answers as a signed-in player with an installed game.

import { closeBrowser, javaBuild, openPage, snapshotOf, startServer } from "./support.mjs";

const [out = "page.png", pageName = "home", mode = "ready"] = process.argv.slice(2);
const snapshot = snapshotOf({ current: javaBuild, ready: true, links: [{ title: "Сайт", url: "https://cubrel.ru" }, { title: "Discord", url: "https://discord.gg/cubrel" }] });
const answers =
  mode === "native-now"
    ? {} // every command answers as the native side does before its bodies exist
    : {
        snapshot: { ok: snapshot },
        get_profile: { ok: { revision: 0, model: "classic", skin: null, cape: null, cape_code: null } },
        app_update_check: { ok: null },
        check_updates: { hold: true },
        account_restore: { ok: { id: 7, nickname: "Steve_42" } },
        save_settings: { ok: { ...snapshot.settings, nickname: "Steve_42", onboarding_done: true } },
        check_source: { ok: { found: false, label: "", path: "", error: "", update: false } },
      };
const server = await startServer();
const session = await openPage(server, { answers });
await session.waitForCalls((calls) => calls.some((c) => c.name === "account_restore"), "account check");
if (pageName !== "home") await session.page.click(`.nav [data-page="${pageName}"]`);
await session.page.waitForTimeout(600);
await session.page.screenshot({ path: out });
if (session.problems.length) console.error(session.problems.join("\n"));
await session.close();
await closeBrowser();
await server.close();
