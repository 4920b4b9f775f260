import * as React from "react";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { fakeShell } from "@/test/fake-shell";
import { setPrefersDark } from "@/test/media";
import { ThemeProvider, useTheme } from "./theme-provider";
import { ThemeToggle } from "./theme-toggle";

const rootClass = () => document.documentElement.className;
const icon = () =>
  document.querySelector("[aria-label=Appearance] svg")?.getAttribute("class") ?? "";

function renderToggle() {
  return render(
    <ThemeProvider>
      <ThemeToggle />
    </ThemeProvider>,
  );
}

// The store holds `theme` and answers its read only when the returned function is called.
function holdStoredTheme(theme: string): () => void {
  let answer!: () => void;
  const held = new Promise<void>((resolve) => (answer = resolve));
  fakeShell.answer("store:get", async () => {
    await held;
    return [theme, true];
  });
  return answer;
}

describe("theme", () => {
  it.each([
    { stored: undefined, dark: false, root: "light", icon: "lucide-laptop" },
    { stored: undefined, dark: true, root: "dark", icon: "lucide-laptop" },
    { stored: "", dark: true, root: "dark", icon: "lucide-laptop" },
    { stored: "system", dark: false, root: "light", icon: "lucide-laptop" },
    { stored: "dark", dark: false, root: "dark", icon: "lucide-moon" },
    { stored: "light", dark: true, root: "light", icon: "lucide-sun" },
    { stored: "purple", dark: true, root: "dark", icon: "lucide-laptop" },
    { stored: 42, dark: false, root: "light", icon: "lucide-laptop" },
  ])("stored $stored with a dark system $dark gives $root", async (row) => {
    if (row.stored !== undefined) fakeShell.storeData().set("theme", row.stored);
    setPrefersDark(row.dark);
    renderToggle();
    await waitFor(() => expect(fakeShell.callsOf("store:get")).toHaveLength(1));
    await waitFor(() => {
      expect(rootClass()).toBe(row.root);
      expect(icon()).toContain(row.icon);
    });
  });

  it("follows the system appearance until the stored theme arrives", async () => {
    const answer = holdStoredTheme("dark");
    renderToggle();
    expect(rootClass()).toBe("light");
    answer();
    await waitFor(() => expect(rootClass()).toBe("dark"));
  });

  it("has the system look on the root before the first paint", () => {
    setPrefersDark(true);
    let seen = "";
    // Layout effects run before the browser paints; a later sibling's run after the provider's.
    function Probe() {
      React.useLayoutEffect(() => {
        seen = rootClass();
      }, []);
      return null;
    }
    render(
      <>
        <ThemeProvider>
          <ThemeToggle />
        </ThemeProvider>
        <Probe />
      </>,
    );
    expect(seen).toBe("dark");
  });

  it("keeps the user's pick when the stored theme answers after it", async () => {
    const answer = holdStoredTheme("dark");
    const user = userEvent.setup();
    renderToggle();
    await user.click(screen.getByLabelText("Appearance"));
    await user.click(await screen.findByRole("menuitem", { name: "Light" }));
    await waitFor(() => expect(rootClass()).toBe("light"));
    answer();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(rootClass()).toBe("light");
    expect(icon()).toContain("lucide-sun");
  });

  it("applies and stores a choice from the menu", async () => {
    const user = userEvent.setup();
    renderToggle();
    await waitFor(() => expect(fakeShell.callsOf("store:get")).toHaveLength(1));
    await user.click(screen.getByLabelText("Appearance"));
    await user.click(await screen.findByRole("menuitem", { name: "Dark" }));
    expect(rootClass()).toBe("dark");
    await waitFor(() => expect(fakeShell.storeData().get("theme")).toBe("dark"));
    expect(icon()).toContain("lucide-moon");
  });

  it("warns and keeps going when the store cannot be read or written", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeShell.failNext("store:get", "store unavailable");
    fakeShell.failNext("store:set", "disk full");
    setPrefersDark(true);
    const user = userEvent.setup();
    renderToggle();
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith("Failed to read theme from store:", "store unavailable"),
    );
    expect(rootClass()).toBe("dark");
    await user.click(screen.getByLabelText("Appearance"));
    await user.click(await screen.findByRole("menuitem", { name: "Light" }));
    expect(rootClass()).toBe("light");
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith("Failed to save theme to store:", "disk full"),
    );
    warn.mockRestore();
  });

  it("refuses to be used outside its provider", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    function Orphan() {
      useTheme();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow("useTheme must be used within a ThemeProvider");
    error.mockRestore();
  });
});
