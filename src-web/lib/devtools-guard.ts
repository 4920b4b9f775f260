function isDevToolsShortcut(event: KeyboardEvent): boolean {
  if (event.key === "F12") return true;
  const key = event.key.toLowerCase();
  const modified = (event.ctrlKey || event.metaKey) && event.shiftKey;
  return modified && (key === "i" || key === "j" || key === "c");
}

// Keeps the web view's inspector shortcuts from acting on the page.
export function installDevToolsGuard(target: Document = document): void {
  target.addEventListener(
    "keydown",
    (event) => {
      if (isDevToolsShortcut(event)) event.preventDefault();
    },
    { capture: true },
  );
}
