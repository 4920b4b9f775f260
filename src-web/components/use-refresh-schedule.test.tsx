import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { refreshAllChannels, refreshAllPlaylists } from "@/lib/refresh";
import type { CollectionRecord } from "@/lib/store";
import { fakeShell } from "@/test/fake-shell";
import { renderApp } from "@/test/render-app";

vi.mock("@/lib/refresh", () => ({ refreshAllPlaylists: vi.fn(), refreshAllChannels: vi.fn() }));
// The update button listens for focus too; these tests count the sidebar's own listener.
vi.mock("@/components/update-button", () => ({ UpdateButton: () => null }));

// Each pass waits until the test settles it.
interface Pass {
  settle(result: boolean | Error): Promise<void>;
}
const started: Record<"playlists" | "channels", Pass[]> = { playlists: [], channels: [] };
function controlled(kind: "playlists" | "channels") {
  return () =>
    new Promise<boolean>((resolve, reject) => {
      started[kind].push({
        settle: (result) =>
          act(async () => {
            if (result instanceof Error) reject(result);
            else resolve(result);
          }),
      });
    });
}

// Whole-page renders: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

// The wall clock, and the page's own clock, which stands still while the machine sleeps.
const MINUTE = 60_000;
const START = 1_000_000_000;
let wall = START;
let awake = START;
const at = (minutes: number, awakeMinutes = minutes) => {
  wall = START + minutes * MINUTE;
  awake = START + awakeMinutes * MINUTE;
};

const rec = (id: string, unreadCount = 0): CollectionRecord => ({
  id,
  title: id,
  items: [],
  unreadCount,
  lastUpdated: 0,
});
const seed = (key: string, value: unknown) => fakeShell.storeData().set(key, value);
const bold = () =>
  [...document.querySelectorAll("[data-slot=collection-row] .font-bold")].map((e) => e.textContent);
const listReads = () =>
  fakeShell.callsOf("store:get").filter((c) => c.args.key === "playlists").length;
const focus = () => act(async () => fakeShell.emit("window-focus", null));

beforeEach(() => {
  started.playlists = [];
  started.channels = [];
  vi.mocked(refreshAllPlaylists).mockImplementation(controlled("playlists"));
  vi.mocked(refreshAllChannels).mockImplementation(controlled("channels"));
  at(0);
  vi.spyOn(Date, "now").mockImplementation(() => wall);
  vi.spyOn(performance, "now").mockImplementation(() => awake);
  seed("playlists", [rec("PL1")]);
  seed("channels", [rec("UC1")]);
});
afterEach(() => vi.restoreAllMocks());

async function mountOnPlaylists() {
  const view = renderApp("/");
  await waitFor(() => expect(started.playlists).toHaveLength(1));
  expect(started.channels).toHaveLength(1);
  await userEvent.click(await screen.findByRole("tab", { name: "Playlists" }));
  await screen.findByText("PL1");
  await waitFor(() => expect(fakeShell.listenerCount("window-focus")).toBe(1));
  return view;
}

describe("refresh scheduling", () => {
  it("starts both passes at mount; each button spins until its own pass ends", async () => {
    await mountOnPlaylists();
    const button = screen.getByLabelText("Refresh playlists");
    expect(button).toBeDisabled();
    expect(button.querySelector(".animate-spin")).not.toBeNull();
    await started.channels[0].settle(false);
    expect(button).toBeDisabled();
    await started.playlists[0].settle(false);
    await waitFor(() => expect(button).not.toBeDisabled());
    expect(button.querySelector(".animate-spin")).toBeNull();
  });

  it.each<[string, number, number, number]>([
    // what, wall-clock and awake minutes after the throttled start, passes of each kind then
    ["after ten hours asleep a focus runs both passes", 600, 1, 1],
    ["a focus after the clock was set back a day runs both passes", -24 * 60, 1, 1],
    ["a focus at 59 minutes awake reloads the list only", 59, 59, 0],
    ["a focus at 60 minutes awake runs both passes", 60, 60, 1],
  ])("%s, and reloads the list", async (_, minutes, awakeMinutes, passes) => {
    await mountOnPlaylists();
    await started.playlists[0].settle(false);
    await started.channels[0].settle(false);
    const reads = listReads();
    at(minutes, awakeMinutes);
    await focus();
    await waitFor(() => expect(listReads()).toBe(reads + 1));
    await waitFor(() => expect(started.playlists).toHaveLength(1 + passes));
    expect(started.channels).toHaveLength(1 + passes);
  });

  it("a tab change within the hour starts no pass; with no tab, a focus reloads nothing", async () => {
    renderApp("/");
    await waitFor(() => expect(fakeShell.listenerCount("window-focus")).toBe(1));
    await started.playlists[0].settle(false);
    await started.channels[0].settle(false);
    at(61);
    await focus();
    await waitFor(() => expect(started.channels).toHaveLength(2));
    expect(listReads()).toBe(0);
    await started.playlists[1].settle(false);
    await started.channels[1].settle(false);
    at(71);
    await userEvent.click(await screen.findByRole("tab", { name: "Channels" }));
    await screen.findByText("UC1");
    expect(started.playlists).toHaveLength(2);
  });

  it("a button runs its pass at once and leaves the hourly throttle where it was", async () => {
    await mountOnPlaylists();
    await started.playlists[0].settle(false);
    await started.channels[0].settle(false);
    at(5);
    await userEvent.click(screen.getByLabelText("Refresh playlists"));
    expect(started.playlists).toHaveLength(2);
    expect(started.channels).toHaveLength(1);
    await started.playlists[1].settle(false);
    at(59);
    await focus();
    expect(started.playlists).toHaveLength(2);
    at(60);
    await focus();
    await waitFor(() => expect(started.playlists).toHaveLength(3));
  });

  it.each<[string, boolean | Error, string[]]>([
    ["a pass that found nothing leaves the list", false, []],
    ["a pass that found videos shows the stored list", true, ["PL1"]],
    ["a failing pass leaves the list and clears its spinner", new Error("429"), []],
  ])("%s", async (_, result, expected) => {
    await mountOnPlaylists();
    seed("playlists", [rec("PL1", 2)]);
    await started.playlists[0].settle(result);
    await waitFor(() => expect(screen.getByLabelText("Refresh playlists")).not.toBeDisabled());
    expect(bold()).toEqual(expected);
  });

  it("never runs two passes of one kind at once", async () => {
    await mountOnPlaylists();
    await started.channels[0].settle(false);
    at(60);
    await focus();
    await waitFor(() => expect(started.channels).toHaveLength(2));
    expect(started.playlists).toHaveLength(1);
    await started.playlists[0].settle(false);
    await waitFor(() => expect(screen.getByLabelText("Refresh playlists")).not.toBeDisabled());
    await userEvent.click(screen.getByLabelText("Refresh playlists"));
    expect(started.playlists).toHaveLength(2);
  });

  it("unregisters its focus listener when the sidebar goes", async () => {
    const { unmount } = await mountOnPlaylists();
    unmount();
    await waitFor(() => expect(fakeShell.listenerCount("window-focus")).toBe(0));
  });
});
