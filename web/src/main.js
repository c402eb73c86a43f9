// The page's script: the frame, then the boot. The boot sends its first command at once;
// the page-wide bindings and event listeners are in place while it waits for the answer.

import { bindPage } from "./bindings.js";
import { listenToEvents } from "./hub.js";
import { boot } from "./shell.js";
import { startBackground } from "./background.js";

const booting = boot();
bindPage();
listenToEvents().catch(() => {});
startBackground().catch(() => {});
booting.catch((error) => console.error("boot", error));
