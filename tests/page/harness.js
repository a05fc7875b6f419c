// Opens the page's real files from web/ in headless Chromium with the stub bridge and a fake
// clock, and reads back what the page shows. A test file launches one browser in `before` and
// opens a fresh page (its own context) per test; `assertNoPageErrors` fails a test whose page
// threw or left a promise rejection unhandled.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { installStubBridge } from "./stub-bridge.js";

const repositoryRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const pageUrl = pathToFileURL(join(repositoryRoot, "web", "index.html")).href;

const chromiumPaths = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];

export function readRepositoryFile(relativePath) {
  return readFileSync(join(repositoryRoot, relativePath), "utf8");
}

// The core's default cloud URL, read from its settings so the tests follow the core's value.
export const CORE_CLOUD_URL = (() => {
  const match = readRepositoryFile("src/core/settings.h").match(/kDefaultCloudUrl\s*=\s*"([^"]*)"/);
  if (!match) throw new Error("kDefaultCloudUrl not found in src/core/settings.h");
  return match[1];
})();

export async function launchBrowser() {
  const executablePath = chromiumPaths.find((path) => existsSync(path));
  if (!executablePath) throw new Error("Chromium is missing: run scripts/install-deps.sh test");
  return chromium.launch({
    executablePath,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// `replies` maps a command to {value} or {error}; commands left out stay pending.
export async function openPage(browser, replies = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  // The clock stands still unless a test moves it, so timers fire only when a test says so.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(installStubBridge, replies);
  await page.goto(pageUrl);
  return { page, pageErrors, close: () => context.close() };
}

export function assertNoPageErrors({ pageErrors }) {
  assert.deepEqual(pageErrors.map(String), []);
}

// What the page shows now, as plain data. Hidden parts read as null.
export function readView(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const shown = (element) => (element.hidden ? null : element.textContent);
    const rows = {};
    for (const row of byId("permissions").querySelectorAll("[data-permission]")) {
      if (row.hidden) continue;
      const status = row.lastElementChild;
      rows[row.dataset.permission] = status.textContent + (status.className ? `.${status.className}` : "");
    }
    const checked = byId("cursor").querySelector('[aria-checked="true"]');
    return {
      name: byId("name").textContent,
      state: byId("state").textContent,
      connectedDot: byId("state").classList.contains("connected"),
      primary: byId("primary").textContent,
      primaryEnabled: !byId("primary").disabled,
      error: shown(byId("error")),
      code: shown(byId("code")),
      progress: byId("progress").hidden ? null : byId("progress").value,
      received: shown(byId("received")),
      permissions: byId("permissions").hidden ? null : rows,
      cursor: byId("cursor").hidden ? null : checked ? checked.dataset.cursor : "",
      update: shown(byId("update")),
      updateEnabled: !byId("update").disabled,
      logs: byId("logs").textContent,
    };
  });
}

// Checks only the keys `expected` names, so each case states what it is about.
export async function assertView(page, expected, message) {
  const view = await readView(page);
  const picked = Object.fromEntries(Object.keys(expected).map((key) => [key, view[key]]));
  assert.deepEqual(picked, expected, message);
}

export const commandsCalled = (page) =>
  page.evaluate(() => window.stubBridge.calls.map((call) => call.command));
export const settle = (page, command, reply) =>
  page.evaluate(([command, reply]) => window.stubBridge.settle(command, reply), [command, reply]);
export const setReply = (page, command, reply) =>
  page.evaluate(([command, reply]) => window.stubBridge.setReply(command, reply), [command, reply]);
export const holdReplies = (page, command) =>
  page.evaluate((command) => window.stubBridge.holdReplies(command), command);
export const emit = (page, event, payload) =>
  page.evaluate(([event, payload]) => window.stubBridge.emit(event, payload), [event, payload]);
// A click as the user makes it, without waiting for the button to become enabled.
export const press = (page, selector) => page.evaluate((selector) => document.querySelector(selector).click(), selector);
