(function () {
  "use strict";
  var target = "https://varnholt.example/play";
  var busy = false;

  function attempt() {
    if (busy) return;
    busy = true;
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timer = setTimeout(function () {
      if (controller) controller.abort();
    }, 10000);
    var options = { mode: "no-cors", cache: "no-store", credentials: "omit" };
    if (controller) options.signal = controller.signal;
    var done = function () {
      clearTimeout(timer);
      busy = false;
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
        document.getElementById("box").classList.remove("wait");
        done();
      }
    );
  }

  function english() {
    document.documentElement.setAttribute("lang", "en");
    document.getElementById("h").textContent = "Cannot reach the game";
    document.getElementById("t").textContent =
      "Check your internet connection, then press Try again. The game opens by itself when you are back online.";
    document.getElementById("b").textContent = "Try again";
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
          if (info.lang === "en") english();
        }
      } catch (e) {}
    }, function () {})
    .then(attempt);

  document.getElementById("b").addEventListener("click", attempt);
  window.addEventListener("online", attempt);
  setInterval(function () {
    if (navigator.onLine) attempt();
  }, 30000);
})();
