"use strict";
// Shared helpers of the popover page: the bridge call, text-only element building, icons,
// switches and the window's keys and focus. Loaded before the body is parsed.

// A translucent window needs see-through surfaces; decide before the first paint.
if (navigator.userAgent.includes("Mac")) document.documentElement.classList.add("glass");

const ui = (() => {
  // One helper command; resolves with its answer, rejects with the helper's text.
  function call(cmd, args) {
    return window.mirovane.invoke(cmd, args === undefined ? {} : args);
  }

  // Builds an element. Outside text only ever arrives through `text` (textContent) or
  // attributes, never as markup.
  function el(tag, { cls, text, attrs } = {}, children = []) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    if (attrs) for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    for (const child of children) node.append(child);
    return node;
  }

  // A glyph from the bundled icon files, drawn in the current text colour.
  function icon(name, extra) {
    return el("span", { cls: "icon icon-" + name + (extra ? " " + extra : ""), attrs: { "aria-hidden": "true" } });
  }

  // Updates only what changed, so steady polls leave the page untouched.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  function show(node, visible) {
    if (node.hidden === visible) node.hidden = !visible;
  }
  function setClass(node, cls, on) {
    node.classList.toggle(cls, Boolean(on));
  }
  function setSwitch(node, on, disabled = false) {
    const value = on ? "true" : "false";
    if (node.getAttribute("aria-checked") !== value) node.setAttribute("aria-checked", value);
    if (node.disabled !== disabled) node.disabled = disabled;
  }
  function isOn(node) {
    return node.getAttribute("aria-checked") === "true";
  }

  // "ABC DEF": the code in two groups of three.
  function formatCode(code) {
    return code.slice(0, 3) + " " + code.slice(3);
  }
  // Remaining seconds as m:ss.
  function formatTimer(secs) {
    const s = Math.max(0, Math.floor(Number(secs) || 0));
    return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
  }
  // How long ago a phone was last seen, from unix seconds.
  function lastSeenText(lastSeen, nowSecs) {
    if (!lastSeen) return "Never connected";
    const m = Math.floor(Math.max(0, nowSecs - lastSeen) / 60);
    if (m < 1) return "Last seen just now";
    if (m < 60) return "Last seen " + m + " min ago";
    const h = Math.floor(m / 60);
    if (h < 24) return "Last seen " + h + " h ago";
    return "Last seen " + Math.floor(h / 24) + " d ago";
  }
  function nowSecs() {
    return Math.floor(Date.now() / 1000);
  }

  // Escape anywhere hides the window.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      window.mirovane.hideWindow().catch(() => {});
    }
  });
  // No focus ring when the window opens.
  window.addEventListener("focus", () => {
    const active = document.activeElement;
    if (active && active !== document.body && typeof active.blur === "function") active.blur();
  });

  return { call, el, icon, setText, show, setClass, setSwitch, isOn, formatCode, formatTimer, lastSeenText, nowSecs };
})();
