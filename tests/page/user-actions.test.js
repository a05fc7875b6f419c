// The buttons that do not start a setup action: open screens, the pointer choice and the log
// export with its "Saved to Downloads" label; and that texts from the core never become markup.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  CORE_CLOUD_URL,
  assertNoPageErrors,
  assertView,
  commandsCalled,
  emit,
  launchBrowser,
  openPage,
  press,
  setReply,
} from "./harness.js";

const ready = { name: "desk-7", signed_in: true, cloud: CORE_CLOUD_URL, connected: true, agent_cursor: "retro" };
const readyView = { state: "Connected. Your screen is ready.", connectedDot: true, primary: "Open screens" };

describe("user actions", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());

  test("when ready the primary button opens the screens; its failure leaves the state alone", async () => {
    const opened = await openPage(browser, { status: { value: ready }, open_screens: { value: null } });
    await press(opened.page, "#primary");
    await setReply(opened.page, "open_screens", { error: "No browser could be started." });
    await press(opened.page, "#primary");
    assert.deepEqual(await commandsCalled(opened.page), ["status", "open_screens", "open_screens"]);
    await assertView(opened.page, { ...readyView, primaryEnabled: true, error: "No browser could be started." });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("choosing a pointer sends it and selects it once the core accepts", async () => {
    const opened = await openPage(browser, { status: { value: ready }, set_agent_cursor: { value: null } });
    await press(opened.page, '[data-cursor="cartoon"]');
    const calls = await opened.page.evaluate(() => window.stubBridge.calls.slice(1));
    assert.deepEqual(calls, [{ command: "set_agent_cursor", args: { cursor: "cartoon" } }]);
    await assertView(opened.page, { cursor: "cartoon", error: null });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("a refused pointer keeps the previous choice and shows the error", async () => {
    const opened = await openPage(browser, { status: { value: ready }, set_agent_cursor: { error: "Unknown cursor" } });
    await press(opened.page, '[data-cursor="cartoon"]');
    await assertView(opened.page, { ...readyView, cursor: "retro", error: "Unknown cursor" });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("the saved label returns 3000 ms after the first export, even when a second one follows", async () => {
    const opened = await openPage(browser, { status: { value: ready }, export_logs: { value: "/home/u/Downloads/velmora-logs.zip" } });
    const { page } = opened;
    await press(page, "#logs");
    await assertView(page, { logs: "Saved to Downloads", error: null });
    await page.clock.runFor(2000);
    await press(page, "#logs");
    await page.clock.runFor(999);
    await assertView(page, { logs: "Saved to Downloads" });
    await page.clock.runFor(1);
    await assertView(page, { logs: "Export logs" });
    assert.deepEqual((await commandsCalled(page)).filter((command) => command === "export_logs"), ["export_logs", "export_logs"]);
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("a failed export keeps its label and shows the error", async () => {
    const opened = await openPage(browser, { status: { value: ready }, export_logs: { error: "No Downloads folder" } });
    await press(opened.page, "#logs");
    await assertView(opened.page, { logs: "Export logs", error: "No Downloads folder", state: readyView.state });
    assertNoPageErrors(opened);
    await opened.close();
  });

  test("texts from the core are shown as text, never as markup", async () => {
    const markup = '<img src="x" data-injected="1"><b data-injected="1">x</b>';
    const opened = await openPage(browser, {
      status: { value: { name: markup, signed_in: false } },
      connect: { error: markup },
    });
    const { page } = opened;
    await emit(page, "update", { version: markup });
    await emit(page, "setup", { handoff: { instructions: markup, code: markup } });
    await assertView(page, { name: markup, state: markup, code: markup, update: `Update to ${markup}` });
    await emit(page, "setup", { message: markup });
    await assertView(page, { state: markup });
    await press(page, "#primary");
    await assertView(page, { state: "See this computer from any browser.", error: markup });
    assert.equal(await page.locator("[data-injected]").count(), 0);
    assertNoPageErrors(opened);
    await opened.close();
  });
});
