// What the page sends: each click's command and arguments, the follow-up refreshes, the
// handling of rejections, the armed Remove button, keys, focus, the window height and the
// clock-driven texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  NOW,
  WIFI,
  actions,
  calls,
  clearCalls,
  openPage,
  setStatus,
  settle,
  snapshot,
  status,
  text,
  tick,
  until,
  useBrowser,
} from "./support.mjs";

const browser = useBrowser();

const pixel = { id: "0a1b2c3d4e5f6071", name: "Pixel 8", connected: false, via: null, last_seen: NOW - 120 };

// Waits until the page has called `cmd` after an action, and returns the calls since then.
async function afterClick(page, locator) {
  await clearCalls(page);
  await locator.click();
  await settle(page);
  return calls(page);
}

const reject = (page, cmd, textValue) => page.evaluate(([c, t]) => (window.__reject[c] = t), [cmd, textValue]);

test("each switch sends the opposite of what it shows, then refreshes", async (t) => {
  const rows = [
    { name: "Accept connections", cmd: "set_enabled", field: "enabled" },
    { name: `Use ${WIFI}`, cmd: "set_wifi", field: "wifi_enabled" },
    { name: "Allow opening apps", cmd: "set_apps", field: "apps_enabled" },
  ];
  for (const row of rows) {
    for (const shown of [true, false]) {
      await t.test(`${row.cmd} from ${shown}`, async () => {
        const page = await openPage(browser, { initial: status({ [row.field]: shown }) });
        const sent = await afterClick(page, page.getByRole("switch", { name: row.name, exact: true }));
        assert.deepEqual(sent[0], { cmd: row.cmd, args: { enabled: !shown } });
        assert.equal(sent[1]?.cmd, "status", "refreshes after the command");
      });
    }
  }
});

test("the Bluetooth switch ignores a rejection and refreshes 300 ms later", async () => {
  const page = await openPage(browser, { initial: status({ ble_enabled: true }) });
  await reject(page, "set_bluetooth", "Bluetooth isn't available");
  const sent = await afterClick(page, page.getByRole("switch", { name: "Use Bluetooth" }));
  assert.deepEqual(sent, [{ cmd: "set_bluetooth", args: { enabled: false } }]);
  await tick(page, 299);
  assert.equal((await calls(page)).filter((c) => c.cmd === "status").length, 0);
  await tick(page, 1);
  assert.equal((await calls(page)).filter((c) => c.cmd === "status").length, 1);
  assert.deepEqual(page.errors, []);
});

test("Allow and Deny answer the request they belong to", async (t) => {
  const pending = [
    { id: "a1b2c3d4e5f6", name: "iPhone 15" },
    { id: "0f0e0d0c0b0a", name: "Pixel 9" },
  ];
  for (const [button, allow] of [
    ["Allow", true],
    ["Deny", false],
  ]) {
    await t.test(button, async () => {
      const page = await openPage(browser, { initial: status({ pending }) });
      const sent = await afterClick(page, page.getByRole("button", { name: `${button} Pixel 9`, exact: true }));
      assert.deepEqual(sent[0], { cmd: "answer_pair", args: { id: "0f0e0d0c0b0a", allow } });
      assert.equal(sent[1]?.cmd, "status");
    });
  }
});

test("the request list is rebuilt only when the requests change", async () => {
  const page = await openPage(browser, { initial: status() });
  await setStatus(page, { pending: [{ id: "a1b2c3d4e5f6", name: "iPhone 15" }] });
  await tick(page);
  assert.equal(await page.locator(".request").count(), 1, "a new request shows by the next poll");
  await page.evaluate(() => (window.__firstCard = document.querySelector(".request")));
  await tick(page);
  await tick(page);
  assert.equal(await page.evaluate(() => document.querySelector(".request") === window.__firstCard), true);
  await setStatus(page, {
    pending: [
      { id: "a1b2c3d4e5f6", name: "iPhone 15" },
      { id: "0f0e0d0c0b0a", name: "Pixel 9" },
    ],
  });
  await tick(page);
  assert.equal(await page.locator(".request").count(), 2);
  assert.equal(await page.evaluate(() => document.querySelector(".request") === window.__firstCard), false);
});

test("after polls that bring the same record, a change anywhere in it is drawn by the next poll", async (t) => {
  const request = { id: "a1b2c3d4e5f6", name: "iPhone 15" };
  const update = { version: "1.2.0", notes: null, installing: false };
  const base = { devices: [pixel], pending: [request], update, secs_left: 200 };
  const changes = [
    { name: "the seconds", patch: { secs_left: 199 }, selector: "#timer", shown: "3:19" },
    {
      name: "a phone connecting",
      patch: { devices: [{ ...pixel, connected: true, via: "bluetooth", last_seen: NOW }] },
      selector: "#phones .seen",
      shown: "Connected",
    },
    { name: "a request's name", patch: { pending: [{ ...request, name: "iPad" }] }, selector: ".request strong", shown: "iPad" },
    { name: "the update installing", patch: { update: { ...update, installing: true } }, selector: "#update-label", shown: "Updating to 1.2.0\u2026" },
  ];
  for (const change of changes) {
    await t.test(change.name, async () => {
      const page = await openPage(browser, { initial: status(base) });
      await tick(page);
      await tick(page);
      await setStatus(page, { ...base, ...change.patch });
      await tick(page);
      assert.equal(await text(page, change.selector), change.shown);
    });
  }
});

test("Remove arms for three seconds, and a second click within them removes the phone", async () => {
  const page = await openPage(browser, { initial: status({ devices: [pixel] }) });
  const remove = page.locator("#phones .remove");
  const named = (name) => page.getByRole("button", { name, exact: true });

  // First click arms, and says so to a screen reader; nothing is sent; polls keep it armed.
  assert.deepEqual((await afterClick(page, named("Remove Pixel 8"))).filter((c) => c.cmd !== "status"), []);
  assert.equal(await remove.textContent(), "Confirm");
  assert.equal(await named("Confirm removing Pixel 8").count(), 1);
  assert.equal(await remove.evaluate((n) => getComputedStyle(n).color), "rgb(255, 138, 91)");
  await tick(page, 1000);
  await tick(page, 1000);
  assert.equal(await remove.textContent(), "Confirm");
  // Three seconds after the first click it reads Remove again; the phone stays.
  await tick(page, 1000);
  assert.equal(await remove.textContent(), "Remove");
  assert.equal(await named("Remove Pixel 8").count(), 1);
  assert.deepEqual(await actions(page), []);

  // Armed again, then confirmed within the three seconds.
  await remove.click();
  await tick(page, 2900);
  const sent = await afterClick(page, remove);
  assert.deepEqual(sent[0], { cmd: "remove_device", args: { id: pixel.id } });
  assert.equal(sent[1]?.cmd, "status");
});

test("New code asks for a new code, refreshes, and the new code's QR image is fetched once", async () => {
  const page = await openPage(browser, { initial: status({ code: "AAAAAA" }) });
  await page.getByRole("button", { name: "Show code & QR" }).click();
  await until(page, () => document.querySelector("#qr img"));
  const qrCalls = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === "qr_svg").length);
  assert.equal(await qrCalls(), 1, "revealing fetches the image once");
  await tick(page);
  await tick(page);
  assert.equal(await qrCalls(), 1, "polls with the same code fetch nothing");

  await setStatus(page, { code: "BBBBBB" });
  const sent = await afterClick(page, page.getByRole("button", { name: "New code" }));
  assert.deepEqual(sent.slice(0, 2).map((c) => c.cmd), ["new_code", "status"]);
  assert.deepEqual(sent[0].args, {});
  await settle(page);
  assert.equal(await text(page, "#code"), "BBB BBB");
  assert.equal(await qrCalls(), 1, "the new code's image, once");
  await tick(page);
  assert.equal(await qrCalls(), 1);

  // Hiding clears the box; showing again fetches again.
  await page.getByRole("button", { name: "Hide code and QR" }).click();
  await settle(page);
  assert.equal(await page.locator("#qr img").count(), 0);
  assert.equal(await text(page, "#code"), "\u2013\u2013\u2013 \u2013\u2013\u2013");
  await page.getByRole("button", { name: "Show code & QR" }).click();
  await until(page, () => document.querySelector("#qr img"));
  assert.equal(await qrCalls(), 2);
});

test("a rejected QR image leaves the box as it was and is not asked for again for the same code", async () => {
  const page = await openPage(browser, { initial: status() });
  await reject(page, "qr_svg", "Numerical result out of range");
  await page.getByRole("button", { name: "Show code & QR" }).click();
  await tick(page);
  await tick(page);
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === "qr_svg").length), 1);
  assert.equal(await page.locator("#qr img").count(), 0);
  assert.equal(await text(page, "#code"), "K7M 2QX");
  assert.deepEqual(page.errors, []);
});

test("a rejected status keeps what the page shows", async () => {
  const page = await openPage(browser, { initial: status({ devices: [pixel] }) });
  await reject(page, "status", "starting");
  await tick(page);
  await tick(page);
  assert.equal(await text(page, "#computer"), "studio-desk");
  assert.equal(await page.locator("#phones > li").count(), 1);
  assert.deepEqual(page.errors, []);
});

test("losing the window's focus hides the code; gaining it drops the focus ring", async () => {
  const page = await openPage(browser, { initial: status() });
  await page.getByRole("button", { name: "Show code & QR" }).click();
  await until(page, () => document.querySelector("#qr img"));
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await settle(page);
  assert.equal(await text(page, "#code"), "\u2013\u2013\u2013 \u2013\u2013\u2013");
  assert.equal(await page.locator("#pair-shown").isVisible(), false);

  await page.getByRole("button", { name: "Quit" }).focus();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
});

test("Escape hides the window from anywhere in the page", async () => {
  const page = await openPage(browser, { initial: status() });
  await page.getByRole("switch", { name: `Use ${WIFI}` }).focus();
  await clearCalls(page);
  await page.keyboard.press("Escape");
  assert.deepEqual(await actions(page), [{ cmd: "plugin:window|hide", args: {} }]);
});

test("the update row checks when no update is known and installs when one is", async () => {
  const page = await openPage(browser, { initial: status() });
  let sent = await afterClick(page, page.locator("#update"));
  assert.deepEqual(sent[0], { cmd: "check_updates_now", args: {} });
  assert.equal(sent[1]?.cmd, "status");

  await setStatus(page, { update: { version: "1.2.0", notes: null, installing: false } });
  await tick(page);
  sent = await afterClick(page, page.locator("#update"));
  assert.deepEqual(sent, [{ cmd: "install_update", args: {} }]);

  // A rejected installation says "Try again", through the polls, until the status's
  // update changes.
  await reject(page, "install_update", "`Download request failed with status: 404 Not Found`");
  await page.locator("#update").click();
  await settle(page);
  assert.equal(await text(page, "#update-note"), "Try again");
  assert.equal(await page.locator("#update-note.pill").count(), 0);
  await tick(page);
  await tick(page);
  assert.equal(await text(page, "#update-note"), "Try again");
  assert.equal(await page.locator("#update-note.pill").count(), 0);
  await setStatus(page, { update: { version: "1.2.1", notes: null, installing: false } });
  await tick(page);
  assert.equal(await text(page, "#update-note"), "Restart to update");
  assert.equal(await page.locator("#update-note.pill").count(), 1);
  assert.equal((await calls(page)).some((c) => c.cmd === "check_for_updates"), false);
});

// The installation takes a while: polls meanwhile show it under way, and the helper has
// cleared that flag by the time the call is rejected.
test("a rejected installation says Try again also after a poll saw it under way", async () => {
  const update = (installing) => ({ update: { version: "1.2.0", notes: null, installing } });
  const page = await openPage(browser, { initial: status(update(false)) });
  await page.evaluate(() => {
    const invoke = window.mirovane.invoke;
    window.mirovane.invoke = (cmd, args) => {
      if (cmd !== "install_update") return invoke(cmd, args);
      window.__calls.push({ cmd, args });
      return new Promise((_, fail) => (window.__failInstall = fail));
    };
  });
  await page.locator("#update").click();
  await setStatus(page, update(true));
  await tick(page);
  assert.equal(await text(page, "#update-label"), "Updating to 1.2.0\u2026");
  await setStatus(page, update(false));
  await page.evaluate(() => window.__failInstall("The signature verification failed"));
  await settle(page);
  for (let poll = 0; poll < 3; ++poll) {
    assert.equal(await text(page, "#update-label"), "Update to 1.2.0");
    assert.equal(await text(page, "#update-note"), "Try again");
    assert.equal(await page.locator("#update-note.pill").count(), 0);
    await tick(page);
  }
  await snapshot(page, "update-try-again");

  // Another attempt shows it under way again, not the old failure.
  await page.locator("#update").click();
  await setStatus(page, update(true));
  await tick(page);
  assert.equal(await text(page, "#update-label"), "Updating to 1.2.0\u2026");
  assert.equal(await text(page, "#update-note"), "");
  assert.equal((await calls(page)).filter((c) => c.cmd === "install_update").length, 2);
});

test("Quit, the firewall fix and the other-platform buttons send their commands", async (t) => {
  const rows = [
    { name: "Quit", expect: [{ cmd: "quit", args: {} }] },
    { name: "Allow through firewall", expect: [{ cmd: "fix_firewall", args: {} }] },
    { name: "Run as admin to control admin windows", expect: [{ cmd: "restart_as_admin", args: {} }] },
    { name: "Allow in Settings", expect: [{ cmd: "open_system_settings", args: { page: "bluetooth" } }] },
    {
      name: "Open Accessibility Settings",
      expect: [
        { cmd: "request_accessibility", args: {} },
        { cmd: "open_system_settings", args: { page: "accessibility" } },
      ],
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await openPage(browser, {
        initial: status({ os: "windows", firewall_ok: false, input_allowed: false, ble_status: "denied" }),
      });
      await afterClick(page, page.getByRole("button", { name: row.name, exact: true }));
      await settle(page);
      assert.deepEqual(await actions(page), row.expect);
    });
  }
});

test("Open at login follows the start-at-login service", async (t) => {
  await t.test("read at load; a click turns it on and reads it again", async () => {
    const page = await openPage(browser, { initial: status(), autostart: false });
    const login = page.getByRole("switch", { name: "Open at login" });
    assert.equal(await login.getAttribute("aria-checked"), "false");
    await clearCalls(page);
    await login.click();
    await until(page, () => document.querySelector("#login").getAttribute("aria-checked") === "true");
    assert.deepEqual((await actions(page)).map((c) => c.cmd), ["plugin:autostart|enable", "plugin:autostart|is_enabled"]);
    await clearCalls(page);
    await login.click();
    await until(page, () => document.querySelector("#login").getAttribute("aria-checked") === "false");
    assert.equal((await actions(page))[0].cmd, "plugin:autostart|disable");
  });
  await t.test("on at load", async () => {
    const page = await openPage(browser, { initial: status(), autostart: true });
    await until(page, () => document.querySelector("#login").getAttribute("aria-checked") === "true");
  });
  await t.test("a failed query counts as off", async () => {
    const page = await openPage(browser, { initial: status(), autostart: "fail" });
    assert.equal(await page.getByRole("switch", { name: "Open at login" }).getAttribute("aria-checked"), "false");
    assert.deepEqual(page.errors, []);
  });
});

test("the window follows the page's height, sent only when it changes", async () => {
  const page = await openPage(browser, { initial: status() });
  const fits = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === "fit_popover").map((c) => c.args.height));
  const bodyHeight = () => page.evaluate(() => Math.ceil(document.body.getBoundingClientRect().height));
  await page.evaluate(() => document.fonts.ready.then(() => 0));
  await until(page, () => {
    const fits = window.__calls.filter((c) => c.cmd === "fit_popover");
    return fits.at(-1)?.args.height === Math.ceil(document.body.getBoundingClientRect().height);
  });
  const settled = await fits();
  for (let i = 1; i < settled.length; i++) assert.notEqual(settled[i], settled[i - 1], "a height is sent once");
  await tick(page);
  await tick(page);
  assert.equal((await fits()).length, settled.length, "steady polls send nothing");
  await page.getByRole("button", { name: "Show code & QR" }).click();
  await until(page, (n) => window.__calls.filter((c) => c.cmd === "fit_popover").length > n, settled.length);
  await until(page, () => document.querySelector("#qr img")?.complete);
  const revealed = (await fits()).at(-1);
  assert.equal(revealed, await bodyHeight());
  assert.ok(revealed > settled.at(-1) + 200, `${revealed} after ${settled.at(-1)}`);

  // A change that rounds up to the height already sent sends nothing.
  const count = (await fits()).length;
  const sizes = await page.evaluate(() => {
    const h = document.body.getBoundingClientRect().height;
    // Just past a whole pixel, then a little more: both round up to the same height.
    const first = Math.floor(h) + 1.1 - h;
    return [first, first + 0.3];
  });
  const grow = (px) =>
    page.evaluate((px) => {
      let spacer = document.getElementById("spacer");
      if (!spacer) {
        spacer = document.createElement("div");
        spacer.id = "spacer";
        document.body.append(spacer);
      }
      spacer.style.height = px + "px";
      // Resolves once resize observers have seen the new size.
      return new Promise((resolve) => {
        const seen = new ResizeObserver(() => {
          seen.disconnect();
          resolve(Math.ceil(document.body.getBoundingClientRect().height));
        });
        seen.observe(document.body);
      });
    }, px);
  const grown = await grow(sizes[0]);
  assert.deepEqual((await fits()).slice(count), [grown]);
  assert.equal(await grow(sizes[1]), grown);
  assert.deepEqual((await fits()).slice(count), [grown], "the same rounded height is not sent again");
});

test("the timer shows minutes and two-digit seconds", async (t) => {
  for (const [secs, shown] of [
    [300, "5:00"],
    [65, "1:05"],
    [9, "0:09"],
    [0, "0:00"],
  ]) {
    await t.test(String(secs), async () => {
      const page = await openPage(browser, { initial: status({ secs_left: secs }) });
      assert.equal(await text(page, "#timer"), shown);
    });
  }
});

test("last-seen texts follow the clock without a reload", async () => {
  const seen = (minutesAgo) => (minutesAgo === null ? 0 : NOW - minutesAgo * 60);
  const devices = [
    ["never", null],
    ["seconds", 0.5],
    ["59 min", 59],
    ["60 min", 60],
    ["23 h", 23 * 60 + 59],
    ["24 h", 24 * 60],
  ].map(([name, ago], i) => ({ id: "00000000000000a" + i, name, connected: false, via: null, last_seen: seen(ago) }));
  const page = await openPage(browser, { initial: status({ devices }) });
  const texts = () => page.locator("#phones .seen").allTextContents();
  assert.deepEqual(await texts(), [
    "Never connected",
    "Last seen just now",
    "Last seen 59 min ago",
    "Last seen 1 h ago",
    "Last seen 23 h ago",
    "Last seen 1 d ago",
  ]);
  // One armed Remove button must survive the texts moving on.
  await page.getByRole("button", { name: "Remove 60 min", exact: true }).click();
  await tick(page, 1000);
  // The wall clock a minute on (timers untouched, so the button stays armed), then a poll.
  await page.clock.setSystemTime((NOW + 61) * 1000);
  await tick(page, 1000);
  assert.deepEqual(await texts(), [
    "Never connected",
    "Last seen 1 min ago",
    "Last seen 1 h ago",
    "Last seen 1 h ago",
    "Last seen 1 d ago",
    "Last seen 1 d ago",
  ]);
  assert.equal(await page.getByRole("button", { name: "Confirm removing 60 min", exact: true }).textContent(), "Confirm");
});
