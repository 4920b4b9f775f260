import "@testing-library/jest-dom/vitest";
import { installFakeShell } from "./fake-shell";
import { installMatchMedia, setPrefersDark } from "./media";

// Installed before any module under test loads, since the library store opens at module load.
installFakeShell();
installMatchMedia();
window.scrollTo = () => {};
beforeEach(() => {
  installFakeShell();
  setPrefersDark(false);
  document.documentElement.className = "";
});
