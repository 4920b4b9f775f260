import * as React from "react";
import { listen, WINDOW_FOCUS } from "@shell/page/event";
import { refreshAllChannels, refreshAllPlaylists } from "@/lib/refresh";

export const REFRESH_INTERVAL_MS = 60 * 60 * 1000;

type Kind = "playlists" | "channels";

interface RefreshTargets {
  /** Read a list again and show it. */
  showPlaylists(): Promise<unknown>;
  showChannels(): Promise<unknown>;
  /** Reloads the selected tab's list; called on every window focus. */
  reloadSelectedTab(): void;
}

const passes: Record<Kind, () => Promise<boolean>> = {
  playlists: () => refreshAllPlaylists(),
  channels: () => refreshAllChannels(),
};

// When the sidebar looks for new videos: at most hourly on mount, tab change and window focus,
// and at once from each list's refresh button. One pass of a kind runs at a time; asking for
// another while it runs joins the running one.
export function useRefreshSchedule(targets: RefreshTargets) {
  const [refreshing, setRefreshing] = React.useState({ playlists: false, channels: false });
  const lastRefreshAt = React.useRef<number | null>(null);
  const running = React.useRef<Record<Kind, Promise<void> | null>>({
    playlists: null,
    channels: null,
  });
  const latestTargets = React.useRef(targets);
  latestTargets.current = targets;

  const run = React.useCallback((kind: Kind): Promise<void> => {
    const current = running.current[kind];
    if (current) return current;
    setRefreshing((flags) => ({ ...flags, [kind]: true }));
    const pass = (async () => {
      try {
        if (!(await passes[kind]())) return;
        const { showPlaylists, showChannels } = latestTargets.current;
        await (kind === "playlists" ? showPlaylists : showChannels)();
      } catch {
        // A failing pass leaves the list as displayed; the sources log their own failures.
      } finally {
        running.current[kind] = null;
        setRefreshing((flags) => ({ ...flags, [kind]: false }));
      }
    })();
    running.current[kind] = pass;
    return pass;
  }, []);

  const refreshIfDue = React.useCallback(() => {
    // Wall-clock time, because the page's own clock stands still while the machine sleeps; a
    // clock set back makes the difference negative, and that counts as due too.
    const now = Date.now();
    const since = lastRefreshAt.current === null ? Infinity : now - lastRefreshAt.current;
    if (since >= 0 && since < REFRESH_INTERVAL_MS) return;
    lastRefreshAt.current = now;
    void run("playlists");
    void run("channels");
  }, [run]);

  const refreshPlaylistsNow = React.useCallback(() => void run("playlists"), [run]);
  const refreshChannelsNow = React.useCallback(() => void run("channels"), [run]);

  React.useEffect(() => {
    refreshIfDue();
  }, [refreshIfDue]);

  React.useEffect(() => {
    // Without the shell there is nothing to hear, and nothing to unregister.
    const registering = listen(WINDOW_FOCUS, () => {
      refreshIfDue();
      latestTargets.current.reloadSelectedTab();
    }).catch(() => undefined);
    return () => {
      void registering.then((unlisten) => unlisten?.());
    };
  }, [refreshIfDue]);

  return {
    isRefreshingPlaylists: refreshing.playlists,
    isRefreshingChannels: refreshing.channels,
    refreshIfDue,
    refreshPlaylistsNow,
    refreshChannelsNow,
  };
}
