// The page under the windows' content security policy (read from the core): it renders with
// nothing refused, and what the page never does is refused if anything tries it — a frame (its
// own address included), a plug-in, a base address, a form submission, an inline image, and
// being framed by another document.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  PAGE_URL,
  collectPolicyViolations,
  launchBrowser,
  servePage,
} from "./harness.js";
import { installStubBridge } from "./stub-bridge.js";

describe("the page under the content security policy", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  // No fake clock here: the refusals arrive as events, which the test waits for.
  const open = async (url = PAGE_URL) => {
    const context = await browser.newContext();
    await servePage(context);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error));
    await page.addInitScript(installStubBridge, { status: { value: { name: "policy-test" } } });
    return { context, page, errors, load: () => page.goto(url) };
  };

  test("the page renders with nothing refused", async () => {
    const { context, page, errors, load } = await open();
    collectPolicyViolations(page, errors);
    await load();
    await page.waitForFunction(() => document.getElementById("name").textContent === "policy-test");
    await page.evaluate(() => Promise.all([...document.images].map((image) => image.decode())));
    assert.deepEqual(errors.map(String), []);
    await context.close();
  });

  test("frames, plug-ins, base addresses, forms and inline images are refused", async () => {
    const { context, page, load } = await open();
    await load();
    const tried = await page.evaluate(async (pageUrl) => {
      const refused = [];
      document.addEventListener("securitypolicyviolation", (event) =>
        refused.push(event.effectiveDirective),
      );
      const add = (tag, properties) =>
        document.body.appendChild(Object.assign(document.createElement(tag), properties));
      add("iframe", { src: pageUrl });
      add("object", { data: "/icon.svg", type: "image/svg+xml" });
      add("img", { src: "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg'/%3E" });
      const base = document.createElement("base");
      base.href = "https://elsewhere.example/";
      document.head.appendChild(base);
      const baseAfter = document.baseURI;
      // Last: were it allowed, the submission would leave the page.
      add("form", { action: "/index.html", method: "get" }).submit();
      while (refused.length < 5) await new Promise((resolve) => setTimeout(resolve, 20));
      return { refused: refused.sort(), baseAfter };
    }, PAGE_URL);
    assert.deepEqual(tried, {
      refused: ["base-uri", "form-action", "frame-src", "img-src", "object-src"],
      baseAfter: PAGE_URL,
    });
    await context.close();
  });

  test("no other document can show the page in a frame", async () => {
    const { context, page, load } = await open("https://host.velmora.localhost/");
    // A host document outside the page's origin, with no policy of its own.
    await context.route("https://host.velmora.localhost/", (route) =>
      route.fulfill({
        contentType: "text/html",
        body: `<iframe id="framed" src="${PAGE_URL}"></iframe>`,
      }),
    );
    await load();
    await page.waitForFunction(() => document.getElementById("framed") !== null);
    await page.waitForLoadState("load");
    const framesShowingThePage = [];
    for (const frame of page.frames()) {
      const shows = await frame
        .evaluate(() => document.getElementById("primary") !== null)
        .catch(() => false);
      if (shows) framesShowingThePage.push(frame.url());
    }
    assert.deepEqual(framesShowingThePage, []);
    await context.close();
  });
});
