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
  // The route of large bodies: the call goes as the body of a request to the shell's own scheme,
  // and the response carries the reply. The native side checks it exactly as a posted message.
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
        return response.text();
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
