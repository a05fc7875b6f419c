// How the page shows each kind of status document, and a failed status call.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  CORE_CLOUD_URL,
  assertNoPageErrors,
  assertView,
  launchBrowser,
  openPage,
  readRepositoryFile,
} from "./harness.js";

const signedIn = { name: "desk-7", signed_in: true, cloud: CORE_CLOUD_URL };
const readyStatus = { ...signedIn, connected: true, starting: false, missing: [], needed: ["accessibility"] };

const cases = [
  {
    title: "no client installed",
    status: { name: "desk-7", signed_in: false, running: false, connected: false },
    view: { name: "desk-7", state: "See this computer from any browser.", primary: "Connect this computer" },
  },
  {
    title: "signed in to another cloud, its permissions not shown",
    status: { ...readyStatus, cloud: "https://other.example", missing: ["accessibility"] },
    view: { state: "See this computer from any browser.", primary: "Connect this computer", permissions: null },
  },
  {
    title: "signed in without a cloud",
    status: { ...readyStatus, cloud: undefined },
    view: { state: "See this computer from any browser.", primary: "Connect this computer" },
  },
  {
    title: "the default cloud with one trailing slash counts as signed in",
    status: { ...signedIn, cloud: `${CORE_CLOUD_URL}/`, connected: false },
    view: { state: "This computer is not connected.", primary: "Connect" },
  },
  {
    title: "the default cloud with two trailing slashes does not",
    status: { ...signedIn, cloud: `${CORE_CLOUD_URL}//`, connected: false },
    view: { state: "See this computer from any browser.", primary: "Connect this computer" },
  },
  {
    title: "signed in, not connected",
    status: { ...signedIn, connected: false },
    view: { state: "This computer is not connected.", primary: "Connect", connectedDot: false, cursor: null },
  },
  {
    title: "connected but still starting",
    status: { ...readyStatus, starting: true, agent_cursor: "retro" },
    view: { state: "This computer is not connected.", primary: "Connect", connectedDot: false, cursor: null },
  },
  {
    title: "administrator missing",
    status: { ...readyStatus, missing: ["administrator"], needed: ["accessibility", "administrator"] },
    view: {
      state: "Allow control of apps run as administrator to finish connecting.",
      primary: "Finish setup",
      connectedDot: false,
      permissions: { accessibility: "Allowed.allowed", administrator: "Needed" },
    },
  },
  {
    title: "two names missing, one the page does not know",
    status: { ...readyStatus, missing: ["screen_recording", "camera"], needed: ["screen_recording", "camera"] },
    view: {
      state: "Allow Screen Recording and camera to finish connecting.",
      primary: "Finish setup",
      permissions: { screen_recording: "Needed" },
    },
  },
  {
    title: "missing without needed hides the permission rows",
    status: { ...readyStatus, missing: ["accessibility"], needed: undefined },
    view: { state: "Allow Accessibility to finish connecting.", permissions: null },
  },
  {
    title: "ready with a pointer choice",
    status: { ...readyStatus, agent_cursor: "cartoon" },
    view: {
      state: "Connected. Your screen is ready.",
      primary: "Open screens",
      primaryEnabled: true,
      connectedDot: true,
      cursor: "cartoon",
      permissions: { accessibility: "Allowed.allowed" },
    },
  },
  {
    title: "ready without a pointer choice",
    status: { ...readyStatus, agent_cursor: "" },
    view: { state: "Connected. Your screen is ready.", primary: "Open screens", cursor: null },
  },
  {
    title: "ready with a pointer the page does not offer",
    status: { ...readyStatus, agent_cursor: "laser" },
    view: { cursor: "" },
  },
  {
    title: "a document that is not an object",
    status: null,
    view: { name: "", state: "See this computer from any browser.", primary: "Connect this computer" },
  },
  {
    title: "a document that is an array",
    status: [readyStatus],
    view: { state: "See this computer from any browser.", primary: "Connect this computer" },
  },
];

// The cases above take the cloud from the core's settings; this names the cause when they fail.
test("the page compares against the core's default cloud URL", () => {
  const pageCloud = readRepositoryFile("web/app.js").match(/DEFAULT_CLOUD_URL\s*=\s*"([^"]*)"/);
  assert.ok(pageCloud, "app.js declares DEFAULT_CLOUD_URL");
  assert.equal(pageCloud[1], CORE_CLOUD_URL);
});

describe("status document", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());

  test("the page starts by checking, with the button disabled", async () => {
    const opened = await openPage(browser, {});
    await assertView(opened.page, { state: "Checking this computer…", primary: "Connect this computer", primaryEnabled: false });
    await opened.close();
  });

  for (const { title, status, view } of cases) {
    test(title, async () => {
      const opened = await openPage(browser, { status: { value: status } });
      await assertView(opened.page, { primaryEnabled: true, ...view });
      assertNoPageErrors(opened);
      await opened.close();
    });
  }

  test("a failed status call asks for attention and shows the error", async () => {
    const opened = await openPage(browser, { status: { error: "The installed client could not report its state." } });
    await assertView(opened.page, {
      state: "Setup needs attention.",
      primary: "Connect this computer",
      primaryEnabled: true,
      error: "The installed client could not report its state.",
    });
    assertNoPageErrors(opened);
    await opened.close();
  });
});
