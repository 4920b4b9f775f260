import * as React from "react";
import { getTheme, saveTheme, type Theme } from "@/lib/store";

interface ThemeContextValue {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = React.createContext<ThemeContextValue | undefined>(undefined);

function failureText(failure: unknown): unknown {
  return failure instanceof Error ? failure.message : failure;
}

// A stored value outside the three is followed like "system", so the page always has a look.
function applyTheme(theme: Theme): void {
  const root = window.document.documentElement;
  root.classList.remove("light", "dark");
  if (theme === "light" || theme === "dark") {
    root.classList.add(theme);
    return;
  }
  const dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
  root.classList.add(dark ? "dark" : "light");
}

export interface ThemeProviderProps {
  children: React.ReactNode;
  defaultTheme?: Theme;
}

export function ThemeProvider({ children, defaultTheme = "system" }: ThemeProviderProps) {
  const [theme, setCurrent] = React.useState<Theme>(defaultTheme);
  // Once the user has picked a theme, a stored value that arrives later is older than the pick.
  const picked = React.useRef(false);

  React.useEffect(() => {
    let live = true;
    getTheme().then(
      (stored) => {
        if (live && !picked.current) setCurrent(stored);
      },
      (failure: unknown) => {
        console.warn("Failed to read theme from store:", failureText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  // Before the browser paints, so the first frame already has the look.
  React.useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  const value = React.useMemo<ThemeContextValue>(
    () => ({
      theme,
      setTheme: (next) => {
        picked.current = true;
        saveTheme(next).catch((failure: unknown) => {
          console.warn("Failed to save theme to store:", failureText(failure));
        });
        setCurrent(next);
      },
    }),
    [theme],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const context = React.useContext(ThemeContext);
  if (context === undefined) throw new Error("useTheme must be used within a ThemeProvider");
  return context;
}
