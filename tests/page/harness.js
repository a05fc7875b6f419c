// Opens the page's real files from web/ in headless Chromium with the stub bridge and a fake
// clock, and reads back what the page shows. A test file launches one browser in `before` and
// opens a fresh page (its own context) per test; `assertNoPageErrors` fails a test whose page
// threw or left a promise rejection unhandled.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installStubBridge } from "./stub-bridge.js";

const repositoryRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The page is served from an origin of its own with the headers the windows send, so that it
// runs under the same content security policy.
export const PAGE_ORIGIN = "https://velmora.localhost";
export const PAGE_URL = `${PAGE_ORIGIN}/index.html`;
const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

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

// The windows' content security policy, read from the core's source (adjacent C++ string
// literals) so the tests follow the core's value.
export const CORE_CONTENT_SECURITY_POLICY = (() => {
  const match = readRepositoryFile("src/core/assets.h").match(
    /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/,
  );
  if (!match) throw new Error("kContentSecurityPolicy not found in src/core/assets.h");
  return [...match[1].matchAll(/"([^"]*)"/g)].map((literal) => literal[1]).join("");
})();

// Answers every request of `context`: the files of web/ at PAGE_ORIGIN with the windows' security
// headers, a plain 404 with the same headers for any other path there, and nothing elsewhere.
export async function servePage(context) {
  const files = new Set(readdirSync(join(repositoryRoot, "web")));
  const headers = {
    "Content-Security-Policy": CORE_CONTENT_SECURITY_POLICY,
    "X-Content-Type-Options": "nosniff",
  };
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== PAGE_ORIGIN) return route.abort();
    const name = url.pathname.slice(1);
    const type = contentTypes[extname(name)];
    if (!files.has(name) || type === undefined) {
      return route.fulfill({ status: 404, contentType: "text/plain", headers, body: "Not found" });
    }
    return route.fulfill({
      status: 200,
      contentType: type,
      headers,
      body: readFileSync(join(repositoryRoot, "web", name)),
    });
  });
}

// Chromium reports what the policy refused on the console; a page test counts it as a fault.
export function collectPolicyViolations(page, into) {
  page.on("console", (message) => {
    if (message.type() === "error" && message.text().includes("Content Security Policy")) {
      into.push(new Error(message.text()));
    }
  });
}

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
  await servePage(context);
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  collectPolicyViolations(page, pageErrors);
  // The clock stands still unless a test moves it, so timers fire only when a test says so.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(installStubBridge, replies);
  await page.goto(PAGE_URL);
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
