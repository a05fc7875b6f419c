// The "setup" and "update" events, including payloads the core passes through unchanged from
// the installed client and that may have any shape.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { CORE_CLOUD_URL, assertNoPageErrors, assertView, emit, launchBrowser, openPage } from "./harness.js";

// Ready, so that every case also shows the connected dot going away.
const ready = { name: "desk-7", signed_in: true, cloud: CORE_CLOUD_URL, connected: true, needed: [] };

const stateCases = [
  {
    title: "a handoff with a sign-in address and a code",
    payload: { handoff: { url: "https://sign-in.example/a", code: "QRST-5678", instructions: "Open the link." } },
    view: { state: "Finish signing in in your browser.", code: "QRST-5678" },
  },
  {
    title: "a handoff with instructions and no address",
    payload: { handoff: { instructions: "Type the code on your phone.", code: "" }, message: "ignored" },
    view: { state: "Type the code on your phone.", code: null },
  },
  {
    title: "an empty address does not count as one",
    payload: { handoff: { url: "", instructions: "Use the code." } },
    view: { state: "Use the code.", code: null },
  },
  {
    title: "an address that is not a text does not count as one",
    payload: { handoff: { url: 42 }, message: "Still working…" },
    view: { state: "Still working…", code: null },
  },
  {
    title: "a progress message",
    payload: { message: "Preparing this computer…" },
    view: { state: "Preparing this computer…", code: null },
  },
  {
    title: "a handoff that is null",
    payload: { handoff: null, message: "Waiting…" },
    view: { state: "Waiting…", code: null },
  },
  { title: "an object with nothing the page knows", payload: { progress: 0.5 }, view: { state: "Connecting…", code: null } },
  { title: "a payload that is null", payload: null, view: { state: "Connecting…", code: null } },
  { title: "a payload that is an array", payload: [{ message: "x" }], view: { state: "Connecting…", code: null } },
  { title: "a payload that is a number", payload: 7, view: { state: "Connecting…", code: null } },
];

const permissionCases = [
  {
    title: "permissions show the rows even before the status says signed in",
    payload: { permissions: { needed: ["screen_recording", "accessibility"], missing: ["screen_recording"] } },
    view: { permissions: { screen_recording: "Needed", accessibility: "Allowed.allowed" } },
  },
  {
    title: "permissions without a missing list count nothing as missing",
    payload: { permissions: { needed: ["administrator"] } },
    view: { permissions: { administrator: "Allowed.allowed" } },
  },
  { title: "permissions without a needed list hide the rows", payload: { permissions: { missing: ["accessibility"] } }, view: { permissions: null } },
  { title: "permissions that are null hide the rows", payload: { permissions: null }, view: { permissions: null } },
];

describe("events", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());

  for (const { title, payload, view } of stateCases) {
    test(`setup: ${title}`, async () => {
      const opened = await openPage(browser, { status: { value: ready } });
      await assertView(opened.page, { connectedDot: true });
      await emit(opened.page, "setup", payload);
      await assertView(opened.page, { connectedDot: false, primary: "Open screens", ...view });
      assertNoPageErrors(opened);
      await opened.close();
    });
  }

  test("setup: a code goes away, emptied, with the next event that has none", async () => {
    const opened = await openPage(browser, { status: { value: ready } });
    await emit(opened.page, "setup", { handoff: { url: "https://sign-in.example/a", code: "QRST-5678" } });
    await emit(opened.page, "setup", { message: "Signed in." });
    const code = await opened.page.evaluate(() => {
      const element = document.getElementById("code");
      return { hidden: element.hidden, text: element.textContent };
    });
    assert.deepEqual(code, { hidden: true, text: "" });
    await opened.close();
  });

  for (const { title, payload, view } of permissionCases) {
    test(`setup: ${title}`, async () => {
      const signedOut = { name: "desk-7", signed_in: false };
      const opened = await openPage(browser, { status: { value: signedOut } });
      await emit(opened.page, "setup", payload);
      // Only the rows change: the state line stays as the status left it.
      await assertView(opened.page, { state: "See this computer from any browser.", ...view });
      assertNoPageErrors(opened);
      await opened.close();
    });
  }

  for (const [title, payload, label] of [
    ["update: the version is offered on the update button", { version: "2.0.1" }, "Update to 2.0.1"],
    ["update: a payload without a version still shows the button", null, "Update to "],
  ]) {
    test(title, async () => {
      const opened = await openPage(browser, { status: { value: ready } });
      await assertView(opened.page, { update: null });
      await emit(opened.page, "update", payload);
      await assertView(opened.page, { update: label, updateEnabled: true });
      assertNoPageErrors(opened);
      await opened.close();
    });
  }
});
