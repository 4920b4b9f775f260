// jsdom has no matchMedia; tests choose the system appearance with setPrefersDark.
let prefersDark = false;

export function setPrefersDark(value: boolean): void {
  prefersDark = value;
}

export function installMatchMedia(): void {
  window.matchMedia = (query: string) =>
    ({
      matches: query === "(prefers-color-scheme: dark)" ? prefersDark : false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
