// The Windows window's bridge script (src/shell/page_bridge_script.cpp with the transport of
// src/shell/webview2/bridge_script.cpp) in Chromium, over a fake of the runtime's message port:
// calls are posted with ids and settled once by the reply with their id, errors arrive as plain
// text, and events reach exactly the listeners that are registered. The real runtime is not
// here; the port's shape is its public one.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, readRepositoryFile } from "./harness.js";

// The raw JavaScript text inside R"JS(...)JS" in one of the sources.
function scriptIn(relativePath) {
  const match = readRepositoryFile(relativePath).match(/R"JS\(([\s\S]*?)\)JS"/);
  if (!match) throw new Error(`no script text was found in ${relativePath}`);
  return match[1];
}

// Put together as page_bridge_script() does: the transport takes the placeholder's place.
const bridgeScript = (() => {
  const template = scriptIn("src/shell/page_bridge_script.cpp");
  const transport = scriptIn("src/shell/webview2/bridge_script.cpp");
  const placeholder = "__VELMORA_BRIDGE_TRANSPORT__";
  if (!template.includes(placeholder)) throw new Error("the bridge template has no transport slot");
  return template.replace(placeholder, () => transport);
})();

// window.chrome.webview as the runtime offers it: postMessage to the host, and "message"
// events from it. `window.fakePort` lets a test read what was posted and answer.
function installFakePort() {
  const port = new EventTarget();
  const posted = [];
  port.postMessage = (message) => posted.push(JSON.parse(JSON.stringify(message)));
  window.chrome = { webview: port };
  window.fakePort = {
    posted,
    answer: (data) => port.dispatchEvent(Object.assign(new Event("message"), { data })),
  };
}

describe("the WebView2 bridge script", () => {
  let browser;
  let page;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  const openBridge = async (body = "") => {
    const context = await browser.newContext();
    page = await context.newPage();
    await page.addInitScript(installFakePort);
    await page.addInitScript(bridgeScript);
    await page.goto(`data:text/html,<title>bridge</title>${body}`);
    return context;
  };

  test("each call is posted with its id and settled once by the reply with that id", async () => {
    const context = await openBridge();
    const outcome = await page.evaluate(async () => {
      const results = [];
      const first = window.bridge.invoke("status").then((value) => results.push(["status", value]));
      const second = window.bridge
        .invoke("set_agent_cursor", { cursor: "retro" })
        .then(undefined, (error) => results.push(["cursor", error]));
      const posted = structuredClone(window.fakePort.posted);
      window.fakePort.answer({ id: 99, ok: "nobody asked" });
      window.fakePort.answer({ id: posted[1].id, error: "Setup is already running" });
      window.fakePort.answer({ id: posted[0].id, ok: { name: "pc" } });
      window.fakePort.answer({ id: posted[0].id, ok: "a second reply" });
      window.fakePort.answer("not an object");
      await Promise.all([first, second]);
      return { posted, results };
    });
    assert.deepEqual(outcome.posted, [
      { id: 1, name: "status", args: {} },
      { id: 2, name: "set_agent_cursor", args: { cursor: "retro" } },
    ]);
    assert.deepEqual(outcome.results, [
      ["cursor", "Setup is already running"],
      ["status", { name: "pc" }],
    ]);
    await context.close();
  });

  test("events reach the registered listeners until they stop listening", async () => {
    const context = await openBridge();
    const seen = await page.evaluate(async () => {
      const seen = [];
      const stop = await window.bridge.listen("setup", (event) => seen.push(["a", event]));
      const other = (event) => seen.push(["b", event.payload]);
      await window.bridge.listen("setup", () => {
        throw new Error("one listener fails");
      });
      await window.bridge.listen("setup", other);
      window.fakePort.answer({ event: "setup", payload: { message: "Connecting…" } });
      window.fakePort.answer({ event: "update", payload: { version: "1.2.3" } });
      stop();
      await window.bridge.unlisten("setup", other);
      window.fakePort.answer({ event: "setup", payload: null });
      return seen;
    });
    assert.deepEqual(seen, [
      ["a", { event: "setup", payload: { message: "Connecting…" } }],
      ["b", { message: "Connecting…" }],
    ]);
    await context.close();
  });

  test("the bridge cannot be replaced by the page", async () => {
    const context = await openBridge();
    const kept = await page.evaluate(() => {
      const original = window.bridge;
      try {
        window.bridge = {};
      } catch {
        // a strict-mode page gets an error; either way the bridge stays
      }
      return window.bridge === original && Object.isFrozen(window.bridge);
    });
    assert.equal(kept, true);
    await context.close();
  });

  test("a frame gets no bridge, though it sees the same port", async () => {
    const context = await openBridge("<iframe srcdoc='<title>frame</title>'></iframe>");
    const frame = page.frames().find((candidate) => candidate !== page.mainFrame());
    await frame.waitForLoadState();
    const inFrame = await frame.evaluate(() => ({
      port: window.chrome?.webview !== undefined,
      bridge: "bridge" in window,
    }));
    assert.deepEqual(inFrame, { port: true, bridge: false });
    assert.equal(await page.evaluate(() => "bridge" in window), true);
    await context.close();
  });
});
