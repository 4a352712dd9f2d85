// Outside text stays text, and the page's content security policy refuses inline script.
import { test } from "node:test";
import assert from "node:assert/strict";
import { NOW, actions, openPage, snapshot, status, tick, until, useBrowser } from "./support.mjs";

const browser = useBrowser();

const hostile = [
  '<img src=x onerror="window.__pwned=1">',
  "<script>window.__pwned=2</script>",
  '<b onmouseover="window.__pwned=3">bold</b>',
  "<svg onload=window.__pwned=4>",
];

test("names holding markup are shown as text and run nothing", async () => {
  const page = await openPage(browser, {
    initial: status({
      name: '<img src=x onerror="window.__pwned=5">',
      pending: hostile.map((name, i) => ({ id: "a1b2c3d4e5f" + i, name })),
      devices: hostile.map((name, i) => ({ id: "0a1b2c3d4e5f607" + i, name, connected: false, via: null, last_seen: NOW })),
    }),
  });
  await tick(page);
  await page.locator(".request").first().hover();
  await page.locator(".phone").first().hover();
  await tick(page);

  assert.deepEqual(await page.locator(".request strong").allTextContents(), hostile);
  assert.deepEqual(await page.locator("#phones .phone-name").allTextContents(), hostile);
  assert.equal(await page.locator("#computer").textContent(), '<img src=x onerror="window.__pwned=5">');
  for (const name of hostile) assert.equal(await page.getByRole("button", { name: `Remove ${name}`, exact: true }).count(), 1);
  assert.equal(await page.locator("#requests img, #requests script, #requests svg, #phones img, #phones script, #phones svg, #computer *").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // Nothing was answered or removed without a click.
  assert.deepEqual(await actions(page).then((a) => a.filter((c) => c.cmd !== "plugin:autostart|is_enabled")), []);
  await snapshot(page, "hostile-names");
});

test("the content security policy refuses inline script and inline handlers", async () => {
  const page = await openPage(browser, { initial: status() });
  const outcome = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const script = document.createElement("script");
    script.textContent = "window.__inline = 1";
    document.body.append(script);
    const img = document.createElement("img");
    img.setAttribute("onerror", "window.__handler = 1");
    img.src = "data:,broken";
    document.body.append(img);
    await new Promise((resolve) => img.addEventListener("error", resolve, { once: true }));
    return { inline: window.__inline, handler: window.__handler, violations };
  });
  assert.equal(outcome.inline, undefined);
  assert.equal(outcome.handler, undefined);
  assert.ok(outcome.violations.some((d) => d.startsWith("script-src")), JSON.stringify(outcome.violations));
});

test("the page fetches nothing from outside its own origin", async () => {
  const page = browser.page;
  const requests = [];
  const record = (r) => requests.push(r.url());
  page.on("request", record);
  try {
    await openPage(browser, { initial: status({ update: { version: "1.2.0", notes: null, installing: false } }) });
    await page.getByRole("button", { name: "Show code & QR" }).click();
    await until(page, () => document.querySelector("#qr img")?.complete);
    await page.evaluate(() => document.fonts.ready.then(() => 0));
  } finally {
    page.off("request", record);
  }
  const outside = requests.filter((u) => !u.startsWith("http://app.test/") && !u.startsWith("data:"));
  assert.deepEqual(outside, []);
  assert.ok(requests.some((u) => u.includes("/fonts/geist-latin-")), "the bundled typeface is used");
});
