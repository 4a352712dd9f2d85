// One run of the page against the helper's real command handler and state, served by the
// loopback page harness: what the page sends really changes the helper, and what the
// helper holds really shows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { ARTIFACT_DIR, WIFI, snapshot, until, useBrowser } from "./support.mjs";

const HARNESS = process.env.MIROVANE_PAGE_HARNESS || path.resolve("build/mirovane-page-harness");

// The page's bridge over the harness's loopback HTTP: rejections arrive as plain text.
function fetchBridge() {
  const post = async (cmd, args) => {
    const response = await fetch("/invoke", { method: "POST", body: JSON.stringify({ cmd, args }) });
    const body = await response.text();
    if (!response.ok) throw body;
    return JSON.parse(body);
  };
  window.mirovane = {
    invoke: (cmd, args = {}) => post(cmd, args),
    hideWindow: () => post("plugin:window|hide", {}),
  };
}

const browser = useBrowser({ bridge: fetchBridge, serve: false, fakeClock: false });
const harness = { child: null, origin: "", exit: null, dataDir: "" };

before(async () => {
  harness.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-page-harness-"));
  harness.child = spawn(HARNESS, ["--data-dir", harness.dataDir], { stdio: ["ignore", "pipe", "inherit"] });
  harness.exit = new Promise((resolve) => harness.child.on("exit", (code) => resolve(code)));
  const lines = readline.createInterface({ input: harness.child.stdout });
  const port = await new Promise((resolve, reject) => {
    harness.child.on("exit", (code) => reject(new Error(`harness ended with ${code} before serving`)));
    lines.on("line", (line) => {
      const event = JSON.parse(line);
      if (event.event === "listening") resolve(event.port);
    });
  });
  harness.origin = `http://127.0.0.1:${port}`;
});

after(async () => {
  if (harness.child && harness.child.exitCode === null) harness.child.kill("SIGTERM");
  fs.rmSync(harness.dataDir, { recursive: true, force: true });
});

async function helper(pathname, body) {
  const response = await fetch(harness.origin + pathname, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  assert.ok(response.ok, `${pathname}: ${response.status}`);
  return response.json();
}
const status = () => helper("/invoke", { cmd: "status", args: {} });

// Reads the QR box back with a barcode reader and returns the pairing payload it holds.
async function scanQr(page, name) {
  const file = path.join(ARTIFACT_DIR, name + ".png");
  await page.locator("#qr").screenshot({ path: file });
  const address = execFileSync("zbarimg", ["--raw", "-q", file], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  const fragment = address.split("/p#")[1];
  assert.ok(fragment, address);
  return JSON.parse(Buffer.from(fragment, "base64url").toString("utf8"));
}

test("the page drives the real helper", async (t) => {
  const page = browser.page;
  await page.goto(harness.origin + "/index.html");
  const first = await status();

  await t.test("the status is drawn", async () => {
    await until(page, (name) => document.querySelector("#computer").textContent === name, first.name);
    await until(page, (s) => document.querySelector("#state-text").textContent === s, `Ready on ${WIFI}`);
    // The helper runs without a Bluetooth adapter.
    await until(page, () => document.querySelector("#ble-note").textContent === "Not available");
    await until(page, () => document.querySelector("#update-note").textContent === "Version 1.0.0");
  });

  await t.test("the code and its QR code, then a new code", async () => {
    await page.getByRole("button", { name: "Show code & QR" }).click();
    await until(page, () => document.querySelector("#qr img")?.naturalWidth > 0);
    const code = (await status()).code;
    assert.equal(await page.locator("#code").textContent(), code.slice(0, 3) + " " + code.slice(3));
    const payload = await scanQr(page, "real-qr-first");
    assert.deepEqual(payload, { c: code, h: "192.168.1.20", n: first.name, p: first.port, v: 2 });
    await snapshot(page, "real-revealed");

    const firstImage = await page.locator("#qr img").getAttribute("src");
    await page.getByRole("button", { name: "New code" }).click();
    const next = await until(
      page,
      (old) => {
        const shown = document.querySelector("#code").textContent.replace(" ", "");
        return shown !== old && shown;
      },
      code,
    );
    assert.equal((await status()).code, next);
    await until(page, (old) => {
      const img = document.querySelector("#qr img");
      return img && img.getAttribute("src") !== old && img.complete;
    }, firstImage);
    const rescanned = await scanQr(page, "real-qr-new");
    assert.equal(rescanned.c, next);
  });

  await t.test("a pair request is allowed", async () => {
    await helper("/test/pending", { name: "Pixel 9 <b>x</b>" });
    const card = page.locator(".request");
    await until(page, () => document.querySelectorAll(".request").length === 1);
    assert.equal(await card.locator("strong").textContent(), "Pixel 9 <b>x</b>");
    await card.getByRole("button", { name: "Allow" }).click();
    await until(page, () => document.querySelectorAll(".request").length === 0);
    assert.deepEqual(await helper("/test/answers"), [{ name: "Pixel 9 <b>x</b>", answer: true }]);
    assert.deepEqual((await status()).pending, []);
  });

  await t.test("a paired phone is removed after confirming", async () => {
    await helper("/test/device", { name: "Galaxy S24" });
    await until(page, () => document.querySelectorAll("#phones > li").length === 1);
    assert.equal(await page.locator("#phones .seen").textContent(), "Last seen just now");
    await page.getByRole("button", { name: "Remove Galaxy S24", exact: true }).click();
    const remove = page.getByRole("button", { name: "Confirm removing Galaxy S24", exact: true });
    assert.equal(await remove.textContent(), "Confirm");
    assert.equal((await status()).devices.length, 1);
    await remove.click();
    await until(page, () => document.querySelector("#phones").hidden);
    assert.deepEqual((await status()).devices, []);
  });

  await t.test("switches change the helper's switches", async () => {
    await page.getByRole("switch", { name: `Use ${WIFI}` }).click();
    await until(page, () => document.querySelector("#wifi").getAttribute("aria-checked") === "false");
    assert.equal((await status()).wifi_enabled, false);
    await until(page, () => document.querySelector("#state-text").textContent === "Wi\u2011Fi and Bluetooth are off");
    await page.getByRole("switch", { name: "Accept connections" }).click();
    await until(page, () => document.querySelector("#state-text").textContent === "Paused, phones can't connect");
    assert.equal((await status()).enabled, false);
    await page.getByRole("switch", { name: "Open at login" }).click();
    await until(page, () => document.querySelector("#login").getAttribute("aria-checked") === "true");
    await snapshot(page, "real-paused");
  });

  await t.test("the window was asked for the page's height", async () => {
    const height = await page.evaluate(() => Math.ceil(document.body.getBoundingClientRect().height));
    const fits = await helper("/test/fits");
    assert.ok(fits.length > 0);
    assert.equal(fits.at(-1), height);
  });

  await t.test("Quit ends the helper with code 0", async () => {
    await page.getByRole("button", { name: "Quit" }).click();
    assert.equal(await harness.exit, 0);
  });
});
