// Connect and update from the page: one action at a time, status answers ignored while one
// runs, the refresh timer, and what the page shows when the action ends.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  CORE_CLOUD_URL,
  assertNoPageErrors,
  assertView,
  commandsCalled,
  emit,
  holdReplies,
  launchBrowser,
  openPage,
  press,
  setReply,
  settle,
} from "./harness.js";

const signedOut = { name: "desk-7", signed_in: false, connected: false };
const ready = { name: "desk-7", signed_in: true, cloud: CORE_CLOUD_URL, connected: true, agent_cursor: "retro" };

describe("setup actions", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());

  test("the page asks for the status every 3000 ms", async () => {
    const opened = await openPage(browser, { status: { value: signedOut } });
    await opened.page.clock.runFor(2999);
    assert.deepEqual(await commandsCalled(opened.page), ["status"]);
    await opened.page.clock.runFor(1);
    assert.deepEqual(await commandsCalled(opened.page), ["status", "status"]);
    await opened.page.clock.runFor(6000);
    assert.deepEqual(await commandsCalled(opened.page), ["status", "status", "status", "status"]);
    await opened.close();
  });

  test("a status call still outstanding keeps the timer from starting another", async () => {
    const opened = await openPage(browser, {});
    await opened.page.clock.runFor(9000);
    assert.deepEqual(await commandsCalled(opened.page), ["status"]);
    await opened.close();
  });

  test("pressing twice starts one connect, which holds the page until it ends", async () => {
    const opened = await openPage(browser, { status: { value: signedOut } });
    const { page } = opened;
    await page.evaluate(() => {
      document.getElementById("primary").click();
      document.getElementById("primary").click();
    });
    assert.deepEqual(await commandsCalled(page), ["status", "connect"]);
    await assertView(page, { primaryEnabled: false, error: null });

    // While it runs, the timer asks nothing and setup events drive the state line.
    await page.clock.runFor(9000);
    assert.deepEqual(await commandsCalled(page), ["status", "connect"]);
    await emit(page, "setup", { handoff: { url: "https://sign-in.example/x", code: "WXYZ-1234" } });
    await assertView(page, { state: "Finish signing in in your browser.", code: "WXYZ-1234" });

    // When it ends the code goes away and the page shows the status again.
    await setReply(page, "status", { value: ready });
    await settle(page, "connect", { value: null });
    assert.deepEqual(await commandsCalled(page), ["status", "connect", "status"]);
    await assertView(page, {
      state: "Connected. Your screen is ready.",
      primary: "Open screens",
      primaryEnabled: true,
      code: null,
      cursor: "retro",
    });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("a second connect cannot start when another button's error re-enables the primary button", async () => {
    const opened = await openPage(browser, { status: { value: signedOut }, export_logs: { error: "No Downloads folder" } });
    const { page } = opened;
    await press(page, "#primary");
    await press(page, "#logs");
    await assertView(page, { primaryEnabled: true, error: "No Downloads folder" });
    await press(page, "#primary");
    assert.deepEqual(await commandsCalled(page), ["status", "connect", "export_logs"]);
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("a failed connect shows its error and lets the user try again", async () => {
    const opened = await openPage(browser, { status: { value: signedOut }, connect: { error: "Install failed: no network" } });
    await press(opened.page, "#primary");
    await assertView(opened.page, {
      state: "See this computer from any browser.",
      primary: "Connect this computer",
      primaryEnabled: true,
      error: "Install failed: no network",
    });
    await press(opened.page, "#primary");
    assert.deepEqual(await commandsCalled(opened.page), ["status", "connect", "status", "connect", "status"]);
    assertNoPageErrors(opened);
    await opened.close();
  });

  for (const [title, answer] of [
    ["a status answer that arrives while a connect runs is dropped", { value: ready }],
    ["a status failure that arrives while a connect runs is not shown", { error: "status broke" }],
  ]) {
    test(title, async () => {
      const opened = await openPage(browser, { status: { value: signedOut } });
      const { page } = opened;
      await holdReplies(page, "status");
      await page.clock.runFor(3000);
      await press(page, "#primary");
      await emit(page, "setup", { message: "Preparing this computer…" });
      await settle(page, "status", answer);
      await assertView(page, {
        state: "Preparing this computer…",
        primary: "Connect this computer",
        primaryEnabled: false,
        error: null,
        cursor: null,
      });
      assertNoPageErrors(opened);
      await opened.close();
    });
  }

  test("an update offered by the core runs once and hides its button when it succeeds", async () => {
    const opened = await openPage(browser, { status: { value: ready } });
    const { page } = opened;
    await emit(page, "update", { version: "1.8.0" });
    await assertView(page, { update: "Update to 1.8.0", updateEnabled: true });

    await press(page, "#update");
    await press(page, "#update");
    await press(page, "#primary");
    await assertView(page, { update: "Update to 1.8.0", updateEnabled: false, primaryEnabled: false });
    assert.deepEqual(await commandsCalled(page), ["status", "update"]);

    await settle(page, "update", { value: null });
    await assertView(page, { update: null, updateEnabled: true, primaryEnabled: true });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("a failed update keeps its button and shows the error", async () => {
    const opened = await openPage(browser, { status: { value: signedOut }, update: { error: "Setup is already running" } });
    await emit(opened.page, "update", { version: "1.8.0" });
    await press(opened.page, "#update");
    await assertView(opened.page, { update: "Update to 1.8.0", updateEnabled: true, error: "Setup is already running" });
    assertNoPageErrors(opened);
    await opened.close();
  });
});
