// Injected at document start into the top frame of our own pages only.
// Frames of other origins can reach window.webkit.messageHandlers too, but never this token,
// which the native side requires on every message.
(function (token) {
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
  // Replaced by the page's own receiver when its bridge loads; nothing is sent to the page
  // before it has called, so there is nothing to keep until then.
  if (typeof window.__shell_receive !== "function") {
    window.__shell_receive = function () {};
  }
})(__SHELL_TOKEN__);
