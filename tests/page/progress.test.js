// The install step's progress during a connect: the bar while a fraction is known, the amount
// when only that is, neither once the next step or the client's own lines come or the action
// ends; nothing below the state line moves; and the page passes the accessibility check with
// the bar shown, in both colour schemes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { assertNoPageErrors, assertView, emit, launchBrowser, openPage, press, readRepositoryFile, settle } from "./harness.js";

const signedOut = { name: "desk-7", signed_in: false, connected: false };
const DOWNLOADING = "Downloading velmora 1.2.3…";
const axeSource = readRepositoryFile("tests/page/node_modules/axe-core/axe.min.js");

// Each step: an event during one held connect, and what the page then shows.
const steps = [
  [{ message: "Preparing this computer…" }, { state: "Preparing this computer…", progress: null, received: null }],
  [{ message: DOWNLOADING, progress: 0 }, { state: DOWNLOADING, progress: 0, received: null }],
  [{ message: DOWNLOADING, progress: 0.42 }, { state: DOWNLOADING, progress: 0.42, received: null }],
  [{ message: DOWNLOADING, progress: 1 }, { state: DOWNLOADING, progress: 1, received: null }],
  [{ message: "Checking the download…" }, { state: "Checking the download…", progress: null, received: null }],
  [{ message: DOWNLOADING, received: 350000 }, { state: DOWNLOADING, progress: null, received: "350 kB received" }],
  [{ message: DOWNLOADING, received: 12400000 }, { state: DOWNLOADING, progress: null, received: "12.4 MB received" }],
  [{ message: DOWNLOADING, progress: 0.5, received: 5 }, { state: DOWNLOADING, progress: 0.5, received: null }],
  [{ message: DOWNLOADING, progress: 1.5 }, { state: DOWNLOADING, progress: null, received: null }],
  [{ message: DOWNLOADING, progress: "0.5", received: -1 }, { state: DOWNLOADING, progress: null, received: null }],
  [{ message: DOWNLOADING, progress: 0.3 }, { progress: 0.3 }],
  // The client's own lines take over.
  [{ message: "Starting the client…" }, { state: "Starting the client…", progress: null }],
  [{ message: DOWNLOADING, progress: 0.3 }, { progress: 0.3 }],
  [{ permissions: { needed: ["accessibility"], missing: ["accessibility"] } }, { progress: null }],
  [{ message: DOWNLOADING, progress: 0.3 }, { progress: 0.3 }],
  [{ handoff: { url: "https://sign-in.example/a", code: "QRST-5678" } }, { progress: null, code: "QRST-5678" }],
  [{ message: DOWNLOADING, progress: 0.3 }, { progress: 0.3 }],
];

async function startConnect(browser) {
  const opened = await openPage(browser, { status: { value: signedOut } });
  await press(opened.page, "#primary");
  return opened;
}

const primaryBox = (page) =>
  page.evaluate(() => {
    const { x, y, width, height } = document.getElementById("primary").getBoundingClientRect();
    return { x, y, width, height };
  });

describe("install progress", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());

  test("each event shows its progress and takes the last one's away", async () => {
    const opened = await startConnect(browser);
    for (const [payload, view] of steps) {
      await emit(opened.page, "setup", payload);
      await assertView(opened.page, view, JSON.stringify(payload));
    }
    await settle(opened.page, "connect", { error: "The download does not match the catalog's checksum." });
    await assertView(opened.page, { progress: null, received: null, error: "The download does not match the catalog's checksum." });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("the bar and the amount move nothing below the state line", async () => {
    const opened = await startConnect(browser);
    const { page } = opened;
    await emit(page, "setup", { message: DOWNLOADING });
    const before = await primaryBox(page);
    await emit(page, "setup", { message: DOWNLOADING, progress: 0.42 });
    await assertView(page, { progress: 0.42 });
    assert.deepEqual(await primaryBox(page), before);
    await emit(page, "setup", { message: DOWNLOADING, received: 12400000 });
    await assertView(page, { received: "12.4 MB received" });
    assert.deepEqual(await primaryBox(page), before);
    // Nor does it overlap the state line or the button.
    const overlaps = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const slot = box("received");
      return slot.top < box("state").bottom || slot.bottom > box("primary").top;
    });
    assert.equal(overlaps, false);
    await opened.close();
  });

  for (const colorScheme of ["light", "dark"]) {
    test(`the bar is a labelled progress bar and passes the accessibility check (${colorScheme})`, async () => {
      const opened = await startConnect(browser);
      const { page } = opened;
      await page.emulateMedia({ colorScheme });
      await emit(page, "setup", { message: DOWNLOADING, progress: 0.42 });
      const bar = page.getByRole("progressbar", { name: DOWNLOADING });
      assert.equal(await bar.count(), 1);
      assert.equal(await bar.evaluate((element) => element.position), 0.42);

      // The checker paces its own work with timers, which the page's fake clock would hold.
      await page.clock.resume();
      // Run through the driver: the page's policy refuses inline scripts, and rightly.
      await page.evaluate(axeSource);
      const violations = await page.evaluate(async () => {
        const results = await window.axe.run(document);
        return results.violations.map((violation) => ({
          id: violation.id,
          nodes: violation.nodes.map((node) => node.target.join(" ")),
        }));
      });
      assert.deepEqual(violations, []);
      assertNoPageErrors(opened);
      await opened.close();
    });
  }
});
