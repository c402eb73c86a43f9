// The kit's virtual display: a client that connects while the last one leaves is let in. An X
// server that resets when its last client goes closes every connection still in its setup, so
// a launcher starting while a suite's probe (xwininfo, xprop) ends found no display.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { runCommand } from "./peers.mjs";
import { Desktop } from "./session.mjs";

let desktop;
after(() => desktop?.stop());

test("clients that come and go at once all reach the display", async () => {
  desktop = await Desktop.start();
  // Four clients in turn, each opening the display and leaving again: now and then the one
  // that leaves is the last, as another is connecting.
  const opens = async () => {
    const failed = [];
    for (let i = 0; i < 250; i += 1) {
      const { code } = await runCommand("xdpyinfo", ["-queryExtensions"], desktop.env);
      if (code !== 0) failed.push(code);
    }
    return failed;
  };
  const failed = (await Promise.all([opens(), opens(), opens(), opens()])).flat();
  assert.equal(failed.length, 0, `${failed.length} of 1000 opens failed`);
});
