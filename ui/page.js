"use strict";
// The popover page: reads the helper's status once a second and after every action, draws
// it, and turns every click into one helper command. It keeps no state beyond the screen.

(() => {
  const { call, el, icon, setText, show, setClass, setSwitch, isOn } = ui;
  const $ = (id) => document.getElementById(id);

  const WIFI = "Wi\u2011Fi";
  const HIDDEN_CODE = "\u2013\u2013\u2013 \u2013\u2013\u2013";
  const REMOVE_ARM_MS = 3000;
  const POLL_MS = 1000;
  const BLUETOOTH_SETTLE_MS = 300;

  const page = {
    revealed: false,
    shownQr: "",
    lastDevices: "",
    lastPending: "",
    lastStatus: null,
    // What `revealed` was at the last full drawing.
    drawnRevealed: false,
    fitted: 0,
    // The update a rejected install_update was for (its updateKey): its "Try again" stays
    // until the status offers another update, or the user tries again.
    failedUpdate: null,
  };
  // Rows of the phone list with their status line, for the last-seen texts.
  let phoneRows = [];

  const nodes = {
    computer: $("computer"),
    stateDot: $("state-dot"),
    stateText: $("state-text"),
    master: $("master"),
    requests: $("requests"),
    accessCard: $("access-card"),
    firewallCard: $("firewall-card"),
    trayTip: $("tray-tip"),
    hideCode: $("hide-code"),
    pairHidden: $("pair-hidden"),
    pairShown: $("pair-shown"),
    pairIntro: $("pair-intro"),
    qr: $("qr"),
    code: $("code"),
    timer: $("timer"),
    addr: $("addr"),
    phonesLabel: $("phones-label"),
    phones: $("phones"),
    wifi: $("wifi"),
    wifiLabel: $("wifi-label"),
    wifiNote: $("wifi-note"),
    ble: $("ble"),
    bleLabel: $("ble-label"),
    bleNote: $("ble-note"),
    bleSettings: $("ble-settings"),
    apps: $("apps"),
    login: $("login"),
    admin: $("admin"),
    update: $("update"),
    updateLabel: $("update-label"),
    updateSub: $("update-sub"),
    updateNote: $("update-note"),
    quitNote: $("quit-note"),
  };

  const list = (value) => (Array.isArray(value) ? value : []);
  const str = (value) => (typeof value === "string" ? value : "");

  // ---- Refresh ------------------------------------------------------------------------

  async function refresh() {
    let status;
    try {
      status = await call("status");
    } catch {
      return; // keep what is shown; the next poll tries again
    }
    if (!status || typeof status !== "object") return;
    const last = page.lastStatus;
    page.lastStatus = status;
    // Between two polls usually only the code's remaining seconds move: then only the timer
    // and the last-seen texts can change, and the rest of the page is left as it is.
    if (last && page.drawnRevealed === page.revealed && sameJson(last, status, "secs_left")) {
      setText(nodes.timer, ui.formatTimer(status.secs_left));
      drawSeen();
    } else {
      draw(status);
    }
    // The resize observer is silent while the window is hidden; a redraw then (the code
    // hidden on losing focus) still fits the window, so it opens at the page's height.
    fit();
  }

  // Whether two values read from JSON are equal (at the top level, `skip` aside), compared
  // in place rather than serialised.
  function sameJson(a, b, skip) {
    if (a === b) return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
      return true;
    }
    let count = 0;
    for (const key in a) {
      count++;
      if (key !== skip && !(Object.hasOwn(b, key) && sameJson(a[key], b[key]))) return false;
    }
    return count === Object.keys(b).length;
  }

  function draw(s) {
    page.drawnRevealed = page.revealed;
    const devices = list(s.devices);
    const pending = list(s.pending);
    const hasNetwork = s.net_status === "on";
    const radioUsable = !["off", "denied", "unavailable"].includes(s.ble_status);
    const wifiReady = Boolean(s.wifi_enabled) && hasNetwork;
    const bleReady = Boolean(s.ble_enabled) && s.ble_status === "on";

    // 1. Name, quit note, admin row, tray tip.
    setText(nodes.computer, str(s.name));
    setText(nodes.quitNote, s.os === "macos" ? "\u2318Q" : "");
    show(nodes.admin, s.os === "windows");
    show(nodes.trayTip, s.os === "windows" && devices.length === 0);

    // 2. Code, timer, address.
    const code = str(s.code);
    setText(nodes.code, page.revealed ? ui.formatCode(code) : HIDDEN_CODE);
    setText(nodes.timer, ui.formatTimer(s.secs_left));
    setText(nodes.addr, str(s.ip) + ":" + String(s.port ?? ""));

    // 3. Master switch.
    setSwitch(nodes.master, s.enabled !== false);

    // 4. State text.
    let state;
    if (s.enabled === false) state = "Paused, phones can't connect";
    else if (wifiReady && bleReady) state = "Ready on " + WIFI + " and Bluetooth";
    else if (wifiReady) state = "Ready on " + WIFI;
    else if (bleReady) state = "Ready on Bluetooth";
    else state = WIFI + " and Bluetooth are off";
    setText(nodes.stateText, state);

    // 5. Transport rows.
    setSwitch(nodes.wifi, wifiReady, !hasNetwork);
    setClass(nodes.wifiLabel, "muted", !hasNetwork);
    setText(nodes.wifiNote, hasNetwork ? "" : "No network");
    setSwitch(nodes.ble, Boolean(s.ble_enabled) && radioUsable, !radioUsable);
    setClass(nodes.bleLabel, "muted", !radioUsable);
    setText(nodes.bleNote, s.ble_status === "unavailable" ? "Not available" : s.ble_status === "off" ? "Bluetooth is off" : "");
    show(nodes.bleSettings, s.ble_status === "denied");

    // 6. State dot.
    setClass(nodes.stateDot, "off", s.enabled === false || (!wifiReady && !bleReady));

    // 7. Requests and phones.
    drawRequests(pending);
    drawPhones(devices);

    // 8. Cards and the apps switch.
    show(nodes.accessCard, s.input_allowed === false);
    show(nodes.firewallCard, s.firewall_ok === false);
    setSwitch(nodes.apps, s.apps_enabled !== false);

    // 9. Update row.
    drawUpdate(s);

    // 10. Pairing card and the phone list's visibility.
    show(nodes.pairShown, page.revealed);
    show(nodes.hideCode, page.revealed);
    show(nodes.pairHidden, !page.revealed);
    setText(
      nodes.pairIntro,
      devices.length > 0
        ? "Show a one-time code and QR to add another phone."
        : "Show a one-time code and QR, then scan it with your phone. No app yet? The scan opens the App Store or Google Play.",
    );
    show(nodes.phonesLabel, devices.length > 0);
    show(nodes.phones, devices.length > 0);

    // 11. QR image.
    drawQr(code);
  }

  function drawRequests(pending) {
    const key = JSON.stringify(pending.map((p) => [p.id, p.name]));
    if (key === page.lastPending) return;
    page.lastPending = key;
    nodes.requests.replaceChildren(...pending.map(requestCard));
  }

  function requestCard(request) {
    const id = str(request.id);
    const name = str(request.name);
    const deny = el("button", { cls: "btn", text: "Deny", attrs: { type: "button", "aria-label": "Deny " + name } });
    const allow = el("button", { cls: "btn accent", text: "Allow", attrs: { type: "button", "aria-label": "Allow " + name } });
    const answer = (allowIt) => {
      deny.disabled = allow.disabled = true;
      call("answer_pair", { id, allow: allowIt }).catch(() => {}).finally(refresh);
    };
    deny.addEventListener("click", () => answer(false));
    allow.addEventListener("click", () => answer(true));
    return el("div", { cls: "card request" }, [
      el("div", { cls: "tile" }, [icon("phone")]),
      el("div", { cls: "who" }, [phoneName("strong", name), el("span", { text: "wants to pair" })]),
      deny,
      allow,
    ]);
  }

  // A phone's name: up to two lines on screen, the whole name as the element's title.
  function phoneName(tag, name) {
    return el(tag, { cls: "phone-name", text: name, attrs: { title: name } });
  }

  function drawPhones(devices) {
    const key = JSON.stringify(devices.map((d) => [d.id, d.connected, d.via, d.last_seen]));
    if (key !== page.lastDevices) {
      page.lastDevices = key;
      phoneRows = devices.map(phoneRow);
      nodes.phones.replaceChildren(...phoneRows.map((row) => row.node));
    }
    drawSeen();
  }

  // Last-seen texts move on with time without rebuilding the rows (an armed Remove button
  // stays armed).
  function drawSeen() {
    const now = ui.nowSecs();
    for (const row of phoneRows) if (!row.connected) setText(row.seen, ui.lastSeenText(row.lastSeen, now));
  }

  function phoneRow(device) {
    const id = str(device.id);
    const name = str(device.name);
    const connected = Boolean(device.connected);
    const lastSeen = Number(device.last_seen) || 0;
    const seen = el("span", { cls: "seen" });
    if (connected) {
      const bluetooth = device.via === "bluetooth";
      seen.classList.add("connected");
      seen.setAttribute("role", "img");
      seen.setAttribute("aria-label", "Connected over " + (bluetooth ? "Bluetooth" : WIFI));
      seen.append("Connected", icon(bluetooth ? "bluetooth" : "wifi", "small"));
    } else {
      seen.textContent = ui.lastSeenText(lastSeen, ui.nowSecs());
    }
    const remove = el("button", { cls: "remove", text: "Remove", attrs: { type: "button", "aria-label": "Remove " + name } });
    let disarmTimer = 0;
    const disarm = () => {
      clearTimeout(disarmTimer);
      disarmTimer = 0;
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", "Remove " + name);
      remove.classList.remove("armed");
    };
    remove.addEventListener("click", () => {
      if (!remove.classList.contains("armed")) {
        remove.textContent = "Confirm";
        remove.setAttribute("aria-label", "Confirm removing " + name);
        remove.classList.add("armed");
        disarmTimer = setTimeout(disarm, REMOVE_ARM_MS);
        return;
      }
      disarm();
      call("remove_device", { id }).catch(() => {}).finally(refresh);
    });
    const node = el("li", { cls: "phone" }, [
      el("div", { cls: "tile" }, [icon("phone")]),
      el("div", { cls: "who" }, [phoneName("div", name), seen]),
      remove,
    ]);
    return { node, seen, connected, lastSeen };
  }

  // Which update is offered; whether it is being installed does not count.
  function updateKey(update) {
    return update ? JSON.stringify([str(update.version), update.notes === undefined ? null : update.notes]) : null;
  }

  function drawUpdate(s) {
    const version = str(s.version);
    const update = s.update && typeof s.update === "object" ? s.update : null;
    let label, note, noteClass, disabled;
    if (updateKey(update) !== page.failedUpdate) page.failedUpdate = null;
    if (update) {
      // A failed attempt is over, whatever a poll during it showed.
      const failed = page.failedUpdate !== null;
      const installing = Boolean(update.installing) && !failed;
      label = (installing ? "Updating to " : "Update to ") + str(update.version) + (installing ? "\u2026" : "");
      note = failed ? "Try again" : installing ? "" : "Restart to update";
      noteClass = failed || installing ? "" : "pill";
      disabled = installing;
    } else {
      const checking = s.update_check === "checking";
      label = checking ? "Checking for updates\u2026" : "Check for updates";
      noteClass = "";
      if (checking) note = "";
      else if (s.update_check === "latest") (note = "\u2713 Up to date \u00b7 " + version), (noteClass = "ok");
      else if (s.update_check === "failed") note = "Couldn't check \u00b7 Try again";
      else note = "Version " + version;
      disabled = checking;
    }
    setText(nodes.updateLabel, label);
    setText(nodes.updateSub, update ? "You have " + version : "");
    show(nodes.updateSub, Boolean(update));
    setText(nodes.updateNote, note);
    setClass(nodes.updateNote, "pill", noteClass === "pill");
    setClass(nodes.updateNote, "ok", noteClass === "ok");
    if (nodes.update.disabled !== disabled) nodes.update.disabled = disabled;
  }

  function drawQr(code) {
    if (!page.revealed) {
      page.shownQr = "";
      if (nodes.qr.firstChild) nodes.qr.replaceChildren();
      return;
    }
    if (code === page.shownQr) return;
    page.shownQr = code;
    call("qr_svg").then(
      (svg) => {
        // A late answer for a code no longer shown is dropped.
        if (!page.revealed || page.shownQr !== code || typeof svg !== "string") return;
        // Drawn as an image: the helper's SVG text never becomes part of the page.
        const img = el("img", { attrs: { alt: "", src: "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg) } });
        nodes.qr.replaceChildren(img);
      },
      () => {}, // the box stays as it was
    );
  }

  // ---- Actions ------------------------------------------------------------------------

  const thenRefresh = (promise) => promise.catch(() => {}).finally(refresh);

  nodes.master.addEventListener("click", () => thenRefresh(call("set_enabled", { enabled: !isOn(nodes.master) })));
  nodes.wifi.addEventListener("click", () => thenRefresh(call("set_wifi", { enabled: !isOn(nodes.wifi) })));
  nodes.apps.addEventListener("click", () => thenRefresh(call("set_apps", { enabled: !isOn(nodes.apps) })));
  nodes.ble.addEventListener("click", () => {
    call("set_bluetooth", { enabled: !isOn(nodes.ble) })
      .catch(() => {})
      .finally(() => setTimeout(refresh, BLUETOOTH_SETTLE_MS));
  });

  $("show-code").addEventListener("click", () => {
    page.revealed = true;
    refresh();
  });
  nodes.hideCode.addEventListener("click", () => {
    page.revealed = false;
    refresh();
  });
  $("new-code").addEventListener("click", () => thenRefresh(call("new_code")));

  $("firewall-fix").addEventListener("click", () => call("fix_firewall").catch(() => {}));
  nodes.bleSettings.addEventListener("click", () => call("open_system_settings", { page: "bluetooth" }).catch(() => {}));
  $("access-open").addEventListener("click", () => {
    call("request_accessibility")
      .catch(() => {})
      .then(() => call("open_system_settings", { page: "accessibility" }))
      .catch(() => {});
  });
  nodes.admin.addEventListener("click", () => call("restart_as_admin").catch(() => {}));
  $("quit").addEventListener("click", () => call("quit").catch(() => {}));

  nodes.update.addEventListener("click", () => {
    const status = page.lastStatus;
    if (!status || !status.update) {
      thenRefresh(call("check_updates_now"));
      return;
    }
    const attempted = updateKey(status.update);
    page.failedUpdate = null;
    call("install_update").catch(() => {
      page.failedUpdate = attempted;
      // Drawn at once; polls keep it while that update is offered.
      drawUpdate(page.lastStatus);
    });
  });

  // Start at login: a failed query counts as off; a failed change is ignored.
  async function readLogin() {
    let on = false;
    try {
      on = (await call("plugin:autostart|is_enabled")) === true;
    } catch {
      on = false;
    }
    setSwitch(nodes.login, on);
  }
  nodes.login.addEventListener("click", async () => {
    const command = isOn(nodes.login) ? "plugin:autostart|disable" : "plugin:autostart|enable";
    try {
      await call(command);
    } catch {
      // ignored: the fresh query below shows what holds
    }
    await readLogin();
  });

  // Losing focus hides the code, so it is gone the next time the popover opens.
  window.addEventListener("blur", () => {
    page.revealed = false;
    refresh();
  });

  // The window follows the content's height.
  function fit() {
    const height = Math.ceil(document.body.getBoundingClientRect().height);
    if (height === page.fitted) return;
    page.fitted = height;
    call("fit_popover", { height }).catch(() => {});
  }
  new ResizeObserver(fit).observe(document.body);

  readLogin();
  refresh();
  setInterval(refresh, POLL_MS);
})();
