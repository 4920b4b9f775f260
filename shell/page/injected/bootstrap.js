// Injected at document start into the top frame of our own pages only.
// Frames of other origins can reach window.webkit.messageHandlers too, but never this token,
// which the native side requires on every message.
(function (token, callUrl) {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.shell;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  Object.defineProperty(window, "__shell_post", {
    value: function (text) {
      post({ token: token, message: String(text) });
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });
  // Large replies come as memory files through the page extension, under a ticket that the
  // call's response names; either may come first.
  var heldTexts = new Map();
  var heldWaiting = new Map();
  Object.defineProperty(window, "__shell_held", {
    value: function (ticket, text) {
      var waiting = heldWaiting.get(ticket);
      if (!waiting) return void heldTexts.set(ticket, text);
      heldWaiting.delete(ticket);
      waiting(text);
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });
  function heldText(ticket) {
    return new Promise(function (resolve) {
      if (!heldTexts.has(ticket)) return void heldWaiting.set(ticket, resolve);
      var text = heldTexts.get(ticket);
      heldTexts.delete(ticket);
      resolve(text);
    }).then(function (text) {
      if (typeof text !== "string") throw new Error("the call was not answered");
      return text;
    });
  }
  // The route of large bodies: the call goes as the body of a request to the shell's own scheme,
  // and the response carries the reply, or the ticket of a held one. The native side checks it
  // exactly as a posted message.
  var fetchCall = window.fetch.bind(window);
  Object.defineProperty(window, "__shell_request", {
    value: function (text) {
      return fetchCall(callUrl, {
        method: "POST",
        body: token + "\n" + String(text),
        cache: "no-store",
        credentials: "omit",
      }).then(function (response) {
        if (!response.ok) throw new Error("the call was not answered");
        var held = response.headers.get("content-type") === "application/x-shell-held";
        return response.text().then(function (text) {
          return held ? heldText(Number(text)) : text;
        });
      });
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });
  // Replaced by the page's own receiver when its bridge loads; nothing is sent to the page
  // before it has called, so there is nothing to keep until then.
  if (typeof window.__shell_receive !== "function") {
    window.__shell_receive = function () {};
  }
})(__SHELL_TOKEN__, __SHELL_CALL_URL__);
