// Every state the popover shows, drawn from a status record through the stand-in bridge:
// texts present, parts shown or hidden, switches set, with a picture of each.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NOW, WIFI, openPage, snapshot, status, text, tick, until, useBrowser, visible } from "./support.mjs";

const browser = useBrowser();

const pixel = { id: "0a1b2c3d4e5f6071", name: "Pixel 8", connected: true, via: "wifi", last_seen: NOW - 5 };
const galaxy = { id: "1b2c3d4e5f607182", name: "Galaxy S24", connected: true, via: "bluetooth", last_seen: NOW - 5 };
const tablet = { id: "2c3d4e5f60718293", name: "Old tablet", connected: false, via: null, last_seen: NOW - 3 * 3600 };

async function switchState(page, name) {
  const s = page.getByRole("switch", { name, exact: true });
  return { on: (await s.getAttribute("aria-checked")) === "true", disabled: await s.isDisabled() };
}

const cases = [
  {
    name: "no-phone",
    status: {},
    async check(page) {
      assert.equal(await text(page, "#computer"), "studio-desk");
      assert.equal(await text(page, "#state-text"), `Ready on ${WIFI} and Bluetooth`);
      assert.equal(await visible(page, "#phones"), false);
      assert.equal(await visible(page, "#phones-label"), false);
      assert.match(await text(page, "#pair-intro"), /^Show a one-time code and QR, then scan it with your phone\. No app yet\?/);
      assert.equal(await visible(page, "#show-code"), true);
      assert.equal(await visible(page, "#tray-tip"), false, "the tray tip is for another platform");
      assert.equal(await visible(page, "#admin"), false, "Run as admin is for another platform");
      assert.equal(await text(page, "#quit-note"), "");
      assert.equal(await visible(page, "#firewall-card"), false);
      assert.equal(await visible(page, "#access-card"), false);
      assert.equal(await page.locator("#requests > *").count(), 0);
      assert.equal(await page.locator("#state-dot.off").count(), 0);
    },
  },
  {
    name: "phones-connected-and-not",
    status: { devices: [pixel, galaxy, tablet] },
    async check(page) {
      assert.equal(await visible(page, "#phones-label"), true);
      assert.equal(await page.locator("#phones > li").count(), 3);
      assert.equal(await text(page, "#pair-intro"), "Show a one-time code and QR to add another phone.");
      const rows = page.locator("#phones > li");
      assert.equal(await rows.nth(0).locator(".phone-name").textContent(), "Pixel 8");
      assert.equal(await rows.nth(0).locator(".seen").getAttribute("aria-label"), `Connected over ${WIFI}`);
      assert.equal((await rows.nth(0).locator(".seen").textContent()).trim(), "Connected");
      assert.equal(await rows.nth(0).locator(".seen .icon-wifi").count(), 1);
      assert.equal(await rows.nth(1).locator(".seen").getAttribute("aria-label"), "Connected over Bluetooth");
      assert.equal(await rows.nth(1).locator(".seen .icon-bluetooth").count(), 1);
      assert.equal(await rows.nth(2).locator(".seen").textContent(), "Last seen 3 h ago");
      assert.equal(await rows.nth(2).locator(".seen.connected").count(), 0);
      for (const name of ["Pixel 8", "Galaxy S24", "Old tablet"])
        assert.equal(await page.getByRole("button", { name: `Remove ${name}`, exact: true }).textContent(), "Remove");
    },
  },
  {
    name: "many-phones-scroll",
    status: {
      devices: Array.from({ length: 6 }, (_, i) => ({ ...tablet, id: "f".repeat(15) + i, name: `Phone ${i + 1}` })),
    },
    async check(page) {
      const box = await page.locator("#phones").boundingBox();
      assert.ok(box.height <= 208, `list is ${box.height} px high`);
      assert.ok(await page.locator("#phones").evaluate((n) => n.scrollHeight > n.clientHeight));
    },
  },
  {
    name: "pending-requests",
    status: {
      pending: [
        { id: "a1b2c3d4e5f6", name: "iPhone 15" },
        { id: "b2c3d4e5f6a1", name: "Pixel 9 Pro" },
      ],
    },
    async check(page) {
      const cards = page.locator("#requests > .request");
      assert.equal(await cards.count(), 2);
      assert.equal(await cards.nth(0).locator("strong").textContent(), "iPhone 15");
      assert.equal(await cards.nth(0).getByText("wants to pair", { exact: true }).count(), 1);
      assert.equal(await cards.nth(1).getByRole("button", { name: "Allow Pixel 9 Pro", exact: true }).count(), 1);
      assert.equal(await cards.nth(1).getByRole("button", { name: "Deny Pixel 9 Pro", exact: true }).count(), 1);
      assert.equal(await page.locator("#requests").getAttribute("aria-live"), "polite");
    },
  },
  {
    name: "code-hidden",
    status: { secs_left: 65 },
    async check(page) {
      assert.equal(await text(page, "#code"), "\u2013\u2013\u2013 \u2013\u2013\u2013");
      assert.equal(await visible(page, "#qr"), false);
      assert.equal(await visible(page, "#hide-code"), false);
      assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === "qr_svg").length), 0);
    },
  },
  {
    name: "code-revealed",
    status: { secs_left: 65 },
    reveal: true,
    async check(page) {
      assert.equal(await text(page, "#code"), "K7M 2QX");
      assert.equal(await text(page, ".expiry"), "Expires in 1:05 \u00b7 New code");
      assert.equal(await text(page, "#addr"), "192.168.1.20:47821");
      assert.equal(await page.getByRole("img", { name: "QR code for pairing" }).isVisible(), true);
      assert.equal(await page.locator("#qr img").count(), 1);
      assert.equal(await page.getByRole("button", { name: "Hide code and QR" }).isVisible(), true);
      assert.equal(await visible(page, "#show-code"), false);
      assert.equal(await page.getByText("Scan with your phone's camera", { exact: true }).isVisible(), true);
      assert.equal(await page.getByText("or type", { exact: true }).isVisible(), true);
      assert.equal(await page.getByText("Add by IP", { exact: true }).isVisible(), true);
    },
  },
  {
    name: "code-expiring",
    status: { secs_left: 0 },
    reveal: true,
    async check(page) {
      assert.equal(await text(page, "#timer"), "0:00");
    },
  },
  {
    name: "update-found",
    status: { update: { version: "1.2.0", notes: "Faster pairing", installing: false } },
    async check(page) {
      assert.equal(await text(page, "#update-label"), "Update to 1.2.0");
      assert.equal(await text(page, "#update-sub"), "You have 1.0.0");
      assert.equal(await text(page, "#update-note"), "Restart to update");
      assert.equal(await page.locator("#update-note.pill").count(), 1);
      assert.equal(await page.locator("#update").isDisabled(), false);
    },
  },
  {
    name: "update-installing",
    status: { update: { version: "1.2.0", notes: null, installing: true } },
    async check(page) {
      assert.equal(await text(page, "#update-label"), "Updating to 1.2.0\u2026");
      assert.equal(await text(page, "#update-note"), "");
      assert.equal(await page.locator("#update").isDisabled(), true);
    },
  },
  {
    name: "update-check-failed",
    status: { update_check: "failed" },
    async check(page) {
      assert.equal(await text(page, "#update-label"), "Check for updates");
      assert.equal(await text(page, "#update-note"), "Couldn't check \u00b7 Try again");
      assert.equal(await visible(page, "#update-sub"), false);
    },
  },
  {
    name: "update-checking",
    status: { update_check: "checking" },
    async check(page) {
      assert.equal(await text(page, "#update-label"), "Checking for updates\u2026");
      assert.equal(await text(page, "#update-note"), "");
      assert.equal(await page.locator("#update").isDisabled(), true);
    },
  },
  {
    name: "update-latest",
    status: { update_check: "latest" },
    async check(page) {
      assert.equal(await text(page, "#update-note"), "\u2713 Up to date \u00b7 1.0.0");
      assert.equal(await page.locator("#update-note.ok").count(), 1);
    },
  },
  {
    name: "firewall-blocked",
    status: { firewall_ok: false },
    async check(page) {
      assert.equal(await visible(page, "#firewall-card"), true);
      assert.equal(await page.getByText("Phones can't reach this PC", { exact: true }).isVisible(), true);
      assert.equal(await page.getByRole("button", { name: "Allow through firewall" }).isVisible(), true);
    },
  },
  {
    name: "wifi-off-no-network",
    status: { net_status: "off" },
    async check(page) {
      assert.deepEqual(await switchState(page, `Use ${WIFI}`), { on: false, disabled: true });
      assert.equal(await text(page, "#wifi-note"), "No network");
      assert.equal(await page.locator("#wifi-label.muted").count(), 1);
      assert.equal(await text(page, "#state-text"), "Ready on Bluetooth");
    },
  },
  {
    name: "wifi-switched-off",
    status: { wifi_enabled: false },
    async check(page) {
      assert.deepEqual(await switchState(page, `Use ${WIFI}`), { on: false, disabled: false });
      assert.equal(await text(page, "#wifi-note"), "");
      assert.equal(await text(page, "#state-text"), "Ready on Bluetooth");
    },
  },
  {
    name: "bluetooth-unavailable",
    status: { ble_status: "unavailable" },
    async check(page) {
      assert.deepEqual(await switchState(page, "Use Bluetooth"), { on: false, disabled: true });
      assert.equal(await text(page, "#ble-note"), "Not available");
      assert.equal(await page.locator("#ble-label.muted").count(), 1);
      assert.equal(await text(page, "#state-text"), `Ready on ${WIFI}`);
      assert.equal(await visible(page, "#ble-settings"), false);
    },
  },
  {
    name: "bluetooth-radio-off",
    status: { ble_status: "off" },
    async check(page) {
      assert.deepEqual(await switchState(page, "Use Bluetooth"), { on: false, disabled: true });
      assert.equal(await text(page, "#ble-note"), "Bluetooth is off");
    },
  },
  {
    name: "bluetooth-starting",
    status: { ble_status: "starting", ble_enabled: true },
    async check(page) {
      assert.deepEqual(await switchState(page, "Use Bluetooth"), { on: true, disabled: false });
      assert.equal(await text(page, "#state-text"), `Ready on ${WIFI}`);
    },
  },
  {
    name: "both-transports-off",
    status: { wifi_enabled: false, ble_enabled: false },
    async check(page) {
      assert.equal(await text(page, "#state-text"), `${WIFI} and Bluetooth are off`);
      assert.equal(await page.locator("#state-dot.off").count(), 1);
    },
  },
  {
    name: "remote-control-off",
    status: { enabled: false, apps_enabled: false },
    async check(page) {
      assert.equal(await text(page, "#state-text"), "Paused, phones can't connect");
      assert.equal(await page.locator("#state-dot.off").count(), 1);
      assert.deepEqual(await switchState(page, "Accept connections"), { on: false, disabled: false });
      assert.deepEqual(await switchState(page, "Allow opening apps"), { on: false, disabled: false });
    },
  },
  {
    name: "other-platform-rows",
    status: { os: "windows", input_allowed: false, ble_status: "denied" },
    async check(page) {
      assert.equal(await visible(page, "#tray-tip"), true);
      assert.equal(await visible(page, "#admin"), true);
      assert.equal(await visible(page, "#access-card"), true);
      assert.equal(await visible(page, "#ble-settings"), true);
    },
  },
];

// Long phone names, 60 characters as the helper keeps them: one that breaks at spaces and one
// that does not.
const longSpaced = "Grandmother's old phone in the kitchen drawer next to the ov";
const longSolid = "W".repeat(60);

cases.push({
  name: "long-names",
  status: {
    pending: [{ id: "a1b2c3d4e5f6", name: longSpaced }],
    devices: [
      { ...tablet, id: "0a1b2c3d4e5f6071", name: longSpaced },
      { ...tablet, id: "1b2c3d4e5f607182", name: longSolid },
    ],
  },
  async check(page) {
    // Each name wraps onto two lines at most and carries the whole name as its title.
    const names = await page.locator(".request .phone-name, #phones .phone-name").evaluateAll((nodes) =>
      nodes.map((n) => ({
        title: n.title,
        text: n.textContent,
        lines: Math.round(n.getBoundingClientRect().height / parseFloat(getComputedStyle(n).lineHeight)),
        right: n.getBoundingClientRect().right,
        buttons: n.closest(".request, .phone").querySelector("button").getBoundingClientRect().left,
      })),
    );
    assert.deepEqual(names.map((n) => [n.title, n.text, n.lines]), [
      [longSpaced, longSpaced, 2],
      [longSpaced, longSpaced, 2],
      [longSolid, longSolid, 2],
    ]);
    for (const n of names) assert.ok(n.right <= n.buttons, `the name ends at ${n.right}, its buttons start at ${n.buttons}`);
  },
});

test("each state is drawn as described", async (t) => {
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage(browser, { initial: status(c.status) });
      if (c.reveal) {
        await page.getByRole("button", { name: "Show code & QR" }).click();
        await until(page, () => document.querySelector("#qr img")?.complete);
      }
      await c.check(page);
      await snapshot(page, c.name);
      assert.deepEqual(page.errors, []);
    });
  }
});

test("the first drawing keeps the page's opening texts until a status arrives", async () => {
  const page = await openPage(browser, { initial: null });
  assert.equal(await text(page, "#computer"), "Mirovane");
  assert.equal(await text(page, "#state-text"), `Ready on ${WIFI}`);
  assert.equal(await text(page, "#timer"), "5:00");
  assert.equal(await text(page, "#update-label"), "Check for updates");
  assert.equal(await text(page, "#quit-note"), "\u2318Q");
  assert.equal(await page.getByRole("switch", { name: "Open at login" }).getAttribute("aria-checked"), "false");
  // A status that arrives later is drawn by the next poll.
  await page.evaluate((s) => (window.__status = s), status({ name: "late-start" }));
  await tick(page);
  assert.equal(await text(page, "#computer"), "late-start");
});

test("the page keeps to 360 pixels and never scrolls sideways", async () => {
  const page = await openPage(browser, {
  initial: status({ devices: [{ ...tablet, name: "A".repeat(60) }], pending: [{ id: "a1b2c3d4e5f6", name: "B".repeat(60) }] }),
  });
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  assert.equal(widths[0], widths[1]);
  assert.equal(widths[1], 360);
});

// The accessible tree as the browser computes it: a node's name and description by role.
async function accessible(page, role, name) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const found = nodes.find((n) => n.role?.value === role && n.name?.value === name);
    return found ? { name: found.name.value, description: found.description?.value ?? "" } : null;
  } finally {
    await cdp.detach();
  }
}

test("buttons and switches say what they act on", async (t) => {
  const page = await openPage(browser, {
    initial: status({
      pending: [{ id: "a1b2c3d4e5f6", name: "Pixel 9" }],
      devices: [{ ...tablet, name: "Pixel 8" }],
      net_status: "off",
      ble_status: "unavailable",
    }),
  });
  await t.test("Allow and Deny name the phone", async () => {
    for (const name of ["Allow Pixel 9", "Deny Pixel 9"]) assert.ok(await accessible(page, "button", name), name);
  });
  await t.test("the notes describe their switches", async () => {
    assert.deepEqual(await accessible(page, "switch", `Use ${WIFI}`), { name: `Use ${WIFI}`, description: "No network" });
    assert.deepEqual(await accessible(page, "switch", "Use Bluetooth"), { name: "Use Bluetooth", description: "Not available" });
  });
  await t.test("an armed Remove says so", async () => {
    assert.ok(await accessible(page, "button", "Remove Pixel 8"));
    await page.getByRole("button", { name: "Remove Pixel 8", exact: true }).click();
    assert.ok(await accessible(page, "button", "Confirm removing Pixel 8"));
    assert.equal(await accessible(page, "button", "Remove Pixel 8"), null);
  });
  await t.test("Remove has the size of every other button", async () => {
    const size = await page.locator("#phones .remove").evaluate((n) => {
      const style = getComputedStyle(n);
      return [style.height, style.fontSize, style.fontWeight];
    });
    assert.deepEqual(size, ["36px", "13px", "500"]);
  });
  assert.deepEqual(page.errors, []);
});
