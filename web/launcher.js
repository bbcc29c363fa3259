(function () {
  "use strict";
  var target = "https://varnholt.example/play";
  // The game's main host, the one the page's content policy lets it ask.
  var home = target.split("/").slice(0, 3).join("/");
  var busy = false;
  // The app opens "#stopped" when the game's page kept ending: say so and
  // wait for the player instead of trying again by itself.
  var stopped = location.hash === "#stopped";
  var english = false;
  var box = document.getElementById("box");
  var heading = document.getElementById("h");
  var text = document.getElementById("t");
  var thaiOffline = [heading.textContent, text.textContent];
  var button = document.getElementById("b");
  var restore = null;

  // While the texts show, the button shows the attempt: busy while it runs
  // (at least a moment, so that a quick failure is seen too), then a
  // moment of its outcome before its own label comes back.
  function show_on_button(state) {
    clearTimeout(restore);
    var labels = english
      ? { busy: "Trying\u2026", failed: "Still offline", idle: "Try again" }
      : { busy: "กำลังลองเชื่อมต่อ\u2026", failed: "ยังเชื่อมต่อไม่ได้", idle: "ลองอีกครั้ง" };
    button.textContent = labels[state];
    button.className = state === "idle" ? "" : state;
    button.setAttribute("aria-busy", state === "busy" ? "true" : "false");
    if (state === "failed") restore = setTimeout(function () { show_on_button("idle"); }, 1500);
  }

  // While the game is opened without an answer to the check: how that
  // attempt ends when the game's load failed (the app says "vh-offline") or
  // took too long. The game's page ends it otherwise.
  var opening = null;

  function show_offline() {
    if (stopped) {
      stopped = false;
      texts();
    }
    box.classList.remove("wait");
  }

  function attempt() {
    if (busy) return;
    busy = true;
    var visible = !box.classList.contains("wait");
    var started = Date.now();
    if (visible) show_on_button("busy");
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var aborted = false;
    var timer = setTimeout(function () {
      aborted = true;
      if (controller) controller.abort();
      if (opening) {
        window.stop();
        opening();
      }
    }, 10000);
    var options = { mode: "no-cors", cache: "no-store", credentials: "omit" };
    if (controller) options.signal = controller.signal;
    var done = function () {
      clearTimeout(timer);
      busy = false;
    };
    // The offline view, and on the button how the player's attempt ended.
    var ended_offline = function () {
      show_offline();
      if (!visible) return done();
      setTimeout(function () {
        show_on_button("failed");
        done();
      }, Math.max(0, 600 - (Date.now() - started)));
    };
    var request;
    try {
      request = fetch(target, options);
    } catch (e) {
      request = Promise.reject(e);
    }
    request.then(
      function () {
        done();
        location.replace(target);
      },
      function () {
        // A refusal of the answer's own (Cross-Origin-Resource-Policy) is
        // an answer, and a game cached by its Service Worker opens without
        // one: the game is opened all the same when the check failed before
        // its time ran out, unless the content policy refused the address.
        if (!aborted && target.split("/").slice(0, 3).join("/") === home) {
          opening = function () {
            opening = null;
            ended_offline();
          };
          location.replace(target);
          return;
        }
        ended_offline();
      }
    );
  }

  function texts() {
    var shown;
    if (stopped)
      shown = english
        ? ["The game stopped unexpectedly", "Press Try again to start it again."]
        : ["เกมหยุดทำงานโดยไม่คาดคิด", "กดลองอีกครั้งเพื่อเปิดเกมใหม่"];
    else
      shown = english
        ? [
            "Cannot reach the game",
            "Check your internet connection, then press Try again. The game opens by itself when you are back online."
          ]
        : thaiOffline;
    heading.textContent = shown[0];
    text.textContent = shown[1];
  }

  function switch_to_english() {
    english = true;
    document.documentElement.setAttribute("lang", "en");
    texts();
    button.textContent = "Try again";
  }

  // Only the player starts an attempt while the page says the game stopped.
  function automatic() {
    if (!stopped) attempt();
  }

  if (stopped) {
    texts();
    box.classList.remove("wait");
  }

  var bridge = window.__deskBridge;
  var boot;
  try {
    boot = bridge && typeof bridge.invoke === "function" ? bridge.invoke("desk_boot") : Promise.resolve({});
  } catch (e) {
    boot = Promise.reject(e);
  }
  Promise.resolve(boot)
    .then(function (info) {
      try {
        if (info && typeof info === "object") {
          if (typeof info.start === "string" && info.start.indexOf("https://") === 0) target = info.start;
          if (info.lang === "en") switch_to_english();
        }
      } catch (e) {}
    }, function () {})
    .then(automatic);

  window.addEventListener("vh-offline", function () {
    if (opening) opening();
  });
  button.addEventListener("click", attempt);
  window.addEventListener("online", automatic);
  setInterval(function () {
    if (navigator.onLine) automatic();
  }, 30000);
})();
