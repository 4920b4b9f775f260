import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { UpdateButton } from "@/components/update-button";
import { fakeShell } from "@/test/fake-shell";

const HOUR = 3_600_000;
const metadata = { version: "0.7.0", currentVersion: "0.6.2", date: null, body: null, rid: 7 };

let now = 10 * HOUR;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  now = 10 * HOUR;
  vi.spyOn(Date, "now").mockImplementation(() => now);
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const focus = () => act(async () => fakeShell.emit("window-focus", null));
const pill = () => screen.queryByRole("button");
const checks = () => fakeShell.callsOf("updater:check").length;

// A download that streams its events and then waits for the test to settle the verification.
function controlledDownload() {
  let settle: (error?: string) => void = () => {};
  fakeShell.updaterDownload = (send) => {
    send({ event: "Started", data: { contentLength: 10 } });
    send({ event: "Progress", data: { chunkLength: 10 } });
    send({ event: "Finished" });
    return new Promise((resolve, reject) => {
      settle = (error) => (error ? reject(error) : resolve(null));
    });
  };
  return (error?: string) => act(async () => settle(error));
}

async function mounted() {
  const view = render(<UpdateButton />);
  await waitFor(() => expect(fakeShell.listenerCount("window-focus")).toBe(1));
  return view;
}

describe("UpdateButton", () => {
  it("shows the pill only once the download has verified, and keeps it", async () => {
    fakeShell.updaterCheck = () => metadata;
    const verify = controlledDownload();
    await mounted();
    await waitFor(() => expect(fakeShell.callsOf("updater:download")).toHaveLength(1));
    expect(fakeShell.callsOf("updater:download")[0].args.rid).toBe(7);
    expect(pill()).toBeNull(); // "Finished" came, the signature is still being checked
    await verify();
    const button = await screen.findByRole("button", { name: "Update Available" });
    expect(button).toHaveClass(
      "px-3 py-1 mt-2 mb-1 rounded-3xl bg-green-500 text-white text-sm dark:bg-green-600 flex flex-row gap-2 items-center",
    );
    expect(button).toBeEnabled();

    fakeShell.updaterCheck = () => null;
    now += HOUR;
    await focus();
    await waitFor(() => expect(checks()).toBe(2));
    expect(pill()).toHaveTextContent("Update Available");
  });

  it("stays hidden and logs when the check, the download or the verification fails", async () => {
    const cases: [string, () => void][] = [
      ["check", () => fakeShell.failNext("updater:check", "Could not fetch a valid release JSON")],
      [
        "download",
        () => {
          fakeShell.updaterCheck = () => metadata;
          fakeShell.failNext(
            "updater:download",
            "`Download request failed with status: 404 Not Found`",
          );
        },
      ],
      [
        "verification",
        () => {
          fakeShell.updaterCheck = () => metadata;
          fakeShell.updaterDownload = (send) => {
            send({ event: "Finished" });
            throw "The signature verification failed";
          };
        },
      ],
    ];
    for (const [name, arrange] of cases) {
      fakeShell.reset();
      errors.mockClear();
      arrange();
      const view = await mounted();
      await waitFor(() => expect(errors).toHaveBeenCalled());
      expect(errors.mock.calls[0][0], name).toBe("Update check failed:");
      expect(pill(), name).toBeNull();
      view.unmount();
    }
    expect(errors.mock.calls[0][1]).toBe("The signature verification failed");
  });

  it("checks at mount and on focus at most once an hour, also after a failure", async () => {
    fakeShell.failNext("updater:check", "offline");
    await mounted();
    await waitFor(() => expect(checks()).toBe(1));
    await focus();
    now += HOUR - 1;
    await focus();
    expect(checks()).toBe(1);
    now += 1;
    await focus();
    await waitFor(() => expect(checks()).toBe(2));
    expect(fakeShell.callsOf("updater:download")).toHaveLength(0);
  });

  it("counts a clock set back as due", async () => {
    await mounted();
    await waitFor(() => expect(checks()).toBe(1));
    now -= 24 * HOUR;
    await focus();
    await waitFor(() => expect(checks()).toBe(2));
  });

  it("installs and restarts on a click; a failure brings the pill back", async () => {
    fakeShell.updaterCheck = () => metadata;
    let finishInstall: (error?: string) => void = () => {};
    fakeShell.updaterInstall = () =>
      new Promise((resolve, reject) => {
        finishInstall = (error) => (error ? reject(error) : resolve(null));
      });
    await mounted();
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Update Available" }));

    const busy = screen.getByRole("button", { name: "Installing..." });
    expect(busy).toBeDisabled();
    expect(busy.querySelector("svg")).toHaveClass("animate-spin");
    expect(fakeShell.callsOf("updater:install")[0].args).toEqual({ rid: 7 });
    await act(async () => finishInstall("Another update is being installed"));
    expect(errors).toHaveBeenCalledWith(
      "Update installation failed:",
      "Another update is being installed",
    );
    expect(await screen.findByRole("button", { name: "Update Available" })).toBeEnabled();
    expect(fakeShell.callsOf("process:restart")).toHaveLength(0);

    await user.click(screen.getByRole("button", { name: "Update Available" }));
    await act(async () => finishInstall());
    await waitFor(() => expect(fakeShell.callsOf("process:restart")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Installing..." })).toBeDisabled();
  });

  it("holds one update: a re-check's update replaces the shown one once verified, and is released if it fails", async () => {
    let rid = 0;
    fakeShell.updaterCheck = () => ({ ...metadata, rid: ++rid });
    const installs: unknown[] = [];
    fakeShell.updaterInstall = () => {
      installs.push(fakeShell.callsOf("updater:install").at(-1)!.args.rid);
      throw "The restart is not wanted here";
    };
    const verify = controlledDownload();
    await mounted();
    await verify();
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Update Available" }));
    await screen.findByRole("button", { name: "Update Available" });

    // re-checks: one whose update verifies late, one whose verification fails
    for (const outcome of [undefined, "The signature verification failed"]) {
      now += HOUR;
      await focus();
      await waitFor(() => expect(checks()).toBe(rid));
      await user.click(screen.getByRole("button", { name: "Update Available" }));
      await screen.findByRole("button", { name: "Update Available" });
      await verify(outcome);
      await waitFor(() => expect([...fakeShell.updates]).toEqual([2]));
      await user.click(screen.getByRole("button", { name: "Update Available" }));
      await screen.findByRole("button", { name: "Update Available" });
    }
    // the clicks while a re-check downloaded installed the verified update shown
    expect(installs).toEqual([1, 1, 2, 2, 2]);
  });

  it("lets go of the update it holds when unmounted", async () => {
    fakeShell.updaterCheck = () => metadata;
    const view = await mounted();
    await screen.findByRole("button", { name: "Update Available" });
    expect([...fakeShell.updates]).toEqual([7]);
    view.unmount();
    await waitFor(() => expect([...fakeShell.updates]).toEqual([]));
  });

  it("ends its focus subscription when unmounted", async () => {
    const view = await mounted();
    view.unmount();
    await waitFor(() => expect(fakeShell.listenerCount("window-focus")).toBe(0));
  });
});
