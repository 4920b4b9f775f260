import "@testing-library/jest-dom/vitest";
import { installFakeShell } from "./fake-shell";

// Installed before any module under test loads, since the library store opens at module load.
installFakeShell();
beforeEach(() => {
  installFakeShell();
});
