// Links that ask for a new window ("_blank") open in the system's default program instead.
(function () {
  "use strict";
  var nextId = -1; // the page's own calls count up from 1, so replies never meet its calls
  var schemes = ["http://", "https://", "mailto:", "tel:"];

  function call(op, args) {
    if (typeof window.__shell_post !== "function") return;
    window.__shell_post(JSON.stringify({ id: nextId--, op: op, args: args }));
  }

  function nearestLink(element) {
    for (var node = element; node; node = node.parentElement) {
      if (node.tagName === "A") return node;
    }
    return null;
  }

  function onClick(event) {
    var link = nearestLink(event.target);
    if (!link) return;
    var address = link.href;
    if (!address || link.target !== "_blank") return;
    var known = schemes.some(function (scheme) {
      return address.indexOf(scheme) === 0;
    });
    if (!known) return;
    event.preventDefault();
    call("launcher:open", { path: address });
  }

  function start() {
    document.body.addEventListener("click", onClick);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
