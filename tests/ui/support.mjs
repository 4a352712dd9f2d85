// Shared pieces of the page tests: one headless browser per test file, the staged page
// served under a fixed origin, a stand-in bridge that records every call, and waiting for
// conditions with a deadline.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export const PAGE_DIR = process.env.MIROVANE_PAGE_DIR || path.resolve("build/page");
export const ARTIFACT_DIR = process.env.MIROVANE_ARTIFACT_DIR || path.resolve("build/test-artifacts/ui");
export const ORIGIN = "http://app.test";
export const WIFI = "Wi\u2011Fi";
// A fixed wall clock for every page: 2025-03-01 12:00:00 UTC.
export const NOW = 1740830400;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

// Starts one browser with one page for the calling test file, and closes it when the file
// ends. By default the page's clock is fake and paused (it moves only when a test moves it),
// and the page is served from the staged folder with the stand-in bridge.
export function useBrowser({ bridge = stubBridge, serve = true, fakeClock = true } = {}) {
  const holder = { browser: null, page: null };
  before(async () => {
    assert.ok(fs.existsSync(path.join(PAGE_DIR, "index.html")), `no staged page in ${PAGE_DIR}`);
    fs.mkdirSync(ARTIFACT_DIR, { recursive: true });
    // Each launch gets a fresh temporary profile of its own.
    holder.browser = await chromium.launch({
      executablePath: chromiumPath(),
      headless: true,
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
    const context = await holder.browser.newContext({ viewport: { width: 360, height: 620 } });
    const page = await context.newPage();
    page.setDefaultTimeout(5000);
    page.errors = [];
    page.on("pageerror", (e) => page.errors.push(String(e)));
    if (fakeClock) {
      await page.clock.install({ time: (NOW - 60) * 1000 });
      await page.clock.pauseAt(NOW * 1000);
    }
    if (bridge) await page.addInitScript(bridge);
    if (serve) await servePage(page);
    holder.page = page;
  });
  after(async () => {
    await holder.browser?.close();
  });
  return holder;
}

// Serves the staged page folder under ORIGIN; anything else is refused.
async function servePage(page) {
  await page.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, "") || "index.html";
    const file = path.join(PAGE_DIR, rel);
    if (!file.startsWith(PAGE_DIR + path.sep) || !fs.existsSync(file)) return route.fulfill({ status: 404 });
    return route.fulfill({ path: file });
  });
}

// A Status record as the helper gives it, with the given fields changed.
export function status(patch = {}) {
  return {
    code: "K7M2QX",
    secs_left: 300,
    code_ttl: 300,
    enabled: true,
    wifi_enabled: true,
    ble_enabled: true,
    apps_enabled: true,
    ble_status: "on",
    devices: [],
    pending: [],
    name: "studio-desk",
    ip: "192.168.1.20",
    port: 47821,
    os: "linux",
    net_status: "on",
    version: "1.0.0",
    update: null,
    input_allowed: true,
    update_check: "idle",
    firewall_ok: true,
    ...patch,
  };
}

// The stand-in bridge, installed before the page's own scripts run. It records calls in
// window.__calls, answers `status` from window.__status (none: rejected "starting"),
// rejects the commands named in window.__reject with their texts, and answers the rest
// from window.__answers or with null.
function stubBridge() {
  const setup = new URLSearchParams(location.search).get("stub");
  if (setup === null) return;
  const { initial, autostart } = JSON.parse(setup);
  window.__calls = [];
  window.__status = initial;
  window.__reject = {};
  window.__autostart = autostart;
  window.__qrCount = 0;
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const answer = (cmd) => {
    if (cmd === "status") return window.__status ? copy(window.__status) : Promise.reject("starting");
    if (cmd === "qr_svg") {
      // A distinct image per call: a stripe pattern from the code.
      const n = ++window.__qrCount;
      return (
        '<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="147" height="147" viewBox="0 0 147 147" shape-rendering="crispEdges">' +
        '<rect x="0" y="0" width="147" height="147" fill="#FAFAFA"/><path fill="#0A0A0B" d="M0 0h49v49H0V0M98 0h49v49H98V0M0 98h49v49H0V98M' +
        (56 + n * 7) + " 56h14v14H" + (56 + n * 7) + 'V56"/></svg>'
      );
    }
    if (cmd === "plugin:autostart|is_enabled") {
      return window.__autostart === "fail" ? Promise.reject("autostart unavailable") : window.__autostart;
    }
    if (cmd === "plugin:autostart|enable") window.__autostart = true;
    if (cmd === "plugin:autostart|disable") window.__autostart = false;
    return null;
  };
  window.mirovane = {
    invoke(cmd, args = {}) {
      window.__calls.push({ cmd, args: copy(args) });
      if (Object.prototype.hasOwnProperty.call(window.__reject, cmd)) return Promise.reject(window.__reject[cmd]);
      try {
        return Promise.resolve(answer(cmd));
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    hideWindow() {
      window.__calls.push({ cmd: "plugin:window|hide", args: {} });
      return Promise.resolve(null);
    },
  };
}

// Loads the page afresh with the stand-in bridge's first status and start-at-login answer,
// the clock at NOW, and waits for the first status to be drawn.
export async function openPage(holder, { initial = status(), autostart = false } = {}) {
  const page = holder.page;
  page.errors.length = 0;
  await page.clock.setSystemTime(NOW * 1000);
  const setup = encodeURIComponent(JSON.stringify({ initial, autostart }));
  await page.goto(`${ORIGIN}/index.html?stub=${setup}`);
  if (initial) await until(page, () => window.__calls.some((c) => c.cmd === "status"));
  await settle(page);
  return page;
}

// Lets queued answers and the redraws they cause run.
export async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  await page.evaluate(() => 0);
}

// Waits, with a deadline, until `fn` (run in the page with `arg`) is truthy.
export async function until(page, fn, arg, { timeout = 5000, what } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what || fn.toString()}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

export async function setStatus(page, patch) {
  await page.evaluate((s) => (window.__status = s), status(patch));
}

// Runs the page's clock on by `ms` and lets the answers of the calls it made arrive.
export async function tick(page, ms = 1000) {
  await page.clock.runFor(ms);
  await settle(page);
}

// The calls since the last clearCalls, without the window-height calls that follow any
// layout change (a test of their own covers them).
export async function calls(page) {
  return page.evaluate(() => window.__calls.filter((c) => c.cmd !== "fit_popover"));
}
export async function clearCalls(page) {
  await page.evaluate(() => (window.__calls = []));
}
// The calls other than the steady status polls.
export async function actions(page) {
  return (await calls(page)).filter((c) => c.cmd !== "status");
}

export async function text(page, selector) {
  return (await page.locator(selector).textContent()).trim();
}
export async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// Saves a picture of the whole page under the artefact folder.
export async function snapshot(page, name) {
  await page.evaluate(() => document.fonts.ready.then(() => 0));
  await page.screenshot({ path: path.join(ARTIFACT_DIR, name + ".png"), fullPage: true });
}
