// Links to other places open in the default browser or mail client: those that ask for a new
// window, and any link clicked with Control or Shift held.
(function () {
  "use strict";
  var nextId = -1000000000; // apart from the page's own calls and the launcher script's
  var protocols = ["http:", "https:", "mailto:", "tel:"];

  function call(op, args) {
    if (typeof window.__shell_post !== "function") return;
    window.__shell_post(JSON.stringify({ id: nextId--, op: op, args: args }));
  }

  function linkOnPath(event) {
    var path = event.composedPath ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === "A") return path[i];
    }
    return null;
  }

  window.addEventListener("click", function (event) {
    // Handled already (for instance by the launcher script): never open a link twice.
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOnPath(event);
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (url.origin === window.location.origin) return;
    if (protocols.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    call("opener:open-url", { url: link.href, with: null });
  });
})();
