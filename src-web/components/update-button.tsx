import { Loader, RefreshCcw } from "lucide-react";
import * as React from "react";
import { listen, WINDOW_FOCUS } from "@shell/page/event";
import { relaunch } from "@shell/page/process";
import { check, type Update } from "@shell/page/updater";

const CHECK_INTERVAL_MS = 3_600_000;

const release = (update: Update) => void update.close().catch(() => {});

export function UpdateButton() {
  const [updateReady, setUpdateReady] = React.useState(false);
  const [installing, setInstalling] = React.useState(false);
  const foundUpdate = React.useRef<Update | null>(null);
  const lastCheck = React.useRef(0);
  const mounted = React.useRef(true);

  const checkForUpdate = React.useCallback(async () => {
    const now = Date.now();
    const elapsed = now - lastCheck.current;
    // A clock set back makes the difference negative; that counts as due rather than as a wait
    // until the clock has caught up again.
    if (elapsed >= 0 && elapsed < CHECK_INTERVAL_MS) return;
    // Set before asking, so that a check that fails is not repeated within the hour.
    lastCheck.current = now;
    let update: Update | null = null;
    try {
      update = await check();
      if (!update) return;
      // The download resolves once the package has verified; only then is it offered, in place
      // of the update shown so far, which is let go so that one package at a time is held.
      await update.download();
      if (!mounted.current) return;
      const replaced = foundUpdate.current;
      foundUpdate.current = update;
      update = null;
      setUpdateReady(true);
      if (replaced) release(replaced);
    } catch (error) {
      console.error("Update check failed:", error);
    } finally {
      if (update) release(update);
    }
  }, []);

  React.useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const held = foundUpdate.current;
      foundUpdate.current = null;
      setUpdateReady(false);
      if (held) release(held);
    };
  }, []);

  React.useEffect(() => {
    void checkForUpdate();
    const registering = listen(WINDOW_FOCUS, () => void checkForUpdate()).catch(() => undefined);
    return () => {
      void registering.then((unlisten) => unlisten?.());
    };
  }, [checkForUpdate]);

  const install = async () => {
    const update = foundUpdate.current;
    if (!update) return;
    setInstalling(true);
    try {
      await update.install();
      await relaunch();
    } catch (error) {
      console.error("Update installation failed:", error);
      setInstalling(false);
    }
  };

  if (!updateReady) return null;
  return (
    <button
      data-slot="update-button"
      className="px-3 py-1 mt-2 mb-1 rounded-3xl bg-green-500 text-white text-sm dark:bg-green-600 flex flex-row gap-2 items-center"
      disabled={installing}
      onClick={() => void install()}
    >
      {installing ? (
        <>
          <Loader size={16} strokeWidth={1.5} className="animate-spin" />
          Installing...
        </>
      ) : (
        <>
          <RefreshCcw size={16} strokeWidth={1.5} />
          Update Available
        </>
      )}
    </button>
  );
}
