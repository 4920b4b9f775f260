import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { RouterProvider } from "@tanstack/react-router";
import {
  channelPageData,
  channelVideo,
  playlistFirstPage,
  playlistVideo,
  sitePage,
  type VideoFixture,
} from "@/test/site-data";
import type { CollectionRecord, Video } from "@/lib/store";
import { createAppRouter } from "@/routes/router";
import { NO_VIDEOS_FOUND } from "@/components/collection-view";
import { toast } from "@/components/ui/use-toast";
import { fakeShell } from "@/test/fake-shell";
import { installFakeYouTube, type FakeYouTube } from "@/test/fake-youtube";

// The sidebar's hourly passes are not what these tests look at: here they find nothing.
vi.mock("@/lib/refresh", () => ({
  refreshAllPlaylists: async () => false,
  refreshAllChannels: async () => false,
}));

const video = (id: string, extra: Partial<Video> = {}): Video => ({
  id,
  title: `Title ${id}`,
  thumbnail: `https://i.ytimg.com/vi/${id}/default.jpg`,
  duration: "1:00",
  ...extra,
});

const record = (
  id: string,
  ids: string,
  extra: Partial<CollectionRecord> = {},
): CollectionRecord => ({
  id,
  title: `Collection ${id}`,
  items: ids.split("").map((v) => video(v)),
  unreadCount: 3,
  lastUpdated: 1,
  ...extra,
});

function seed(data: { playlists?: unknown[]; channels?: unknown[]; bookmarks?: string }) {
  const store = fakeShell.storeData();
  if (data.playlists) store.set("playlists", data.playlists);
  if (data.channels) store.set("channels", data.channels);
  if (data.bookmarks !== undefined)
    store.set(
      "bookmarks",
      data.bookmarks.split("").map((id) => [id, { createdAt: 5 }]),
    );
}

const storedBookmarks = () =>
  ((fakeShell.storeData().get("bookmarks") as [string, unknown][] | undefined) ?? []).map(
    ([id]) => id,
  );

let youtube: FakeYouTube & { remove(): void };

beforeEach(() => {
  youtube = installFakeYouTube();
  // jsdom lays nothing out: give the list a height so that it shows its rows
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(800);
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  youtube.remove();
  vi.restoreAllMocks();
});

function open(fragment: string) {
  window.history.replaceState(null, "", `/#${fragment}`);
  const router = createAppRouter();
  render(<RouterProvider router={router} />);
  return router;
}

// Navigation is left running: the router settles while the test waits for the page.
function go(router: ReturnType<typeof createAppRouter>, path: string) {
  act(() => {
    void router.navigate({ to: path });
  });
}

const rowIds = () =>
  [...document.querySelectorAll("[data-slot=video-row]")].map((row) =>
    row.id.replace("video-item-", ""),
  );
const currentRow = () =>
  document.querySelector("[data-slot=video-row][data-current]")?.id.replace("video-item-", "");
const position = () => document.querySelector("[data-slot=queue-position]")?.textContent;
const row = (id: string) => document.getElementById(`video-item-${id}`)!;
const bookmarkButton = (id: string) => within(row(id)).getByRole("button", { name: "Bookmark" });

async function shown(ids: string) {
  await waitFor(() => expect(rowIds().join("")).toBe(ids));
  if (ids) await waitFor(() => expect(youtube.players.length).toBeGreaterThan(0));
}

function endVideo() {
  act(() => youtube.latest().fire("onStateChange", 0));
}

describe("loading", () => {
  it("shows each video once, with its markup as text, and starts the first row", async () => {
    const items = [
      video("A", { title: "<b>bold</b> & <script>x</script>" }),
      video("B", { thumbnail: "", duration: "" }),
      video("A"),
      video("C"),
    ];
    seed({ playlists: [record("PL1", "", { items, title: "<i>Mix</i>" })] });
    open("/playlist/PL1");
    await shown("ABC");
    expect(screen.getByRole("heading", { name: "<i>Mix</i>" })).toBeInTheDocument();
    expect(screen.getByText("<b>bold</b> & <script>x</script>")).toBeInTheDocument();
    expect(document.querySelector("b, i, script:not([src])")).toBeNull();
    expect(within(row("B")).queryByRole("img")).toBeNull();
    expect(within(row("C")).getByRole("img")).toHaveAttribute("loading", "lazy");
    expect([currentRow(), position()]).toEqual(["A", "1 / 3"]);
    // the duplicate is dropped on screen only
    expect((fakeShell.storeData().get("playlists") as CollectionRecord[])[0].items).toHaveLength(4);
    await waitFor(() => expect(youtube.players).toHaveLength(1));
  });

  it.each([
    ["a missing record", () => {}, "Playlist or channel not found"],
    [
      "a store failure",
      () => fakeShell.failNext("store:get", "disk gone"),
      "Failed to load content",
    ],
  ])("shows %s in red, and a later collection normally", async (_name, prepare, text) => {
    seed({ playlists: [record("PL2", "AB")] });
    prepare();
    const router = open("/playlist/PL1");
    const message = await screen.findByText(text);
    expect(message).toHaveClass("text-red-500");
    go(router, "/playlist/PL2");
    await shown("AB");
  });

  it.each([
    ["no videos", "", "", false],
    ["bookmarked-only without bookmarks", "AB", "", true],
  ])("with %s shows only the empty text", async (_name, ids, bookmarks, only) => {
    seed({ playlists: [record("PL1", ids)], bookmarks });
    open(`/playlist/PL1${only ? "?showBookmarkedOnly=true" : ""}`);
    expect(
      await screen.findByText("Select a channel or playlist to start play"),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Pin Window" })).toBeNull();
    expect(document.getElementById("player")).toBeNull();
  });

  it("shows only the newest load when an older one ends late", async () => {
    seed({ playlists: [record("PL1", "AB"), record("PL2", "CD")] });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    fakeShell.answer("store:get", async (args) => {
      const value = fakeShell.storeData().get(String(args.key));
      if (args.key === "playlists" && first) {
        first = false;
        await held;
      }
      return value === undefined ? [null, false] : [JSON.parse(JSON.stringify(value)), true];
    });
    const router = open("/playlist/PL1");
    await waitFor(() => expect(fakeShell.callsOf("store:get").length).toBeGreaterThan(1));
    go(router, "/playlist/PL2");
    await shown("CD");
    await act(async () => release());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(rowIds().join("")).toBe("CD");
  });

  it("keeps the queue when the same collection is opened again", async () => {
    seed({ playlists: [record("PL1", "ABC")] });
    const router = open("/playlist/PL1");
    await shown("ABC");
    fireEvent.click(row("B"));
    fireEvent.click(screen.getByRole("button", { name: "Shuffle" }));
    const gets = fakeShell.callsOf("store:get").length;
    go(router, "/playlist/PL1");
    expect(fakeShell.callsOf("store:get")).toHaveLength(gets);
    expect(currentRow()).toBe("B");
    expect(screen.getByRole("button", { name: "Shuffle" })).toHaveAttribute("aria-pressed", "true");
  });
});

describe("queue in the view", () => {
  it("plays rows on click and on the end of a video, and follows shuffle and repeat", async () => {
    seed({ playlists: [record("PL1", "ABCD")], bookmarks: "BD" });
    open("/playlist/PL1");
    await shown("BDAC");
    expect(currentRow()).toBe("B");
    endVideo();
    expect([currentRow(), position()]).toEqual(["C", "4 / 4"]);
    endVideo();
    expect([currentRow(), position()]).toEqual(["D", "2 / 4"]);
    endVideo();
    expect(currentRow()).toBe("D");

    const repeat = screen.getByRole("button", { name: "Repeat" });
    fireEvent.click(repeat);
    expect(repeat).toHaveAttribute("data-repeat-mode", "all");
    endVideo();
    expect(currentRow()).toBe("A");
    fireEvent.click(repeat);
    expect(repeat).toHaveAttribute("data-repeat-mode", "one");
    endVideo();
    expect(currentRow()).toBe("A");

    fireEvent.click(row("C"));
    fireEvent.click(row("C"));
    expect(currentRow()).toBe("C");
  });

  it("restarts the player on repeat one through the replay flag", async () => {
    seed({ playlists: [record("PL1", "AB")] });
    open("/playlist/PL1");
    await shown("AB");
    const player = youtube.latest();
    act(() => player.fire("onReady"));
    player.take();
    const repeat = screen.getByRole("button", { name: "Repeat" });
    fireEvent.click(repeat);
    fireEvent.click(repeat);
    endVideo();
    expect(player.take()).toEqual([["seekTo", 0, true]]);
    fireEvent.click(repeat); // leaving "one" clears the flag: the video is loaded again
    expect(player.take()).toEqual([["loadVideoById", "A"]]);
  });
});

describe("bookmarks", () => {
  it("bookmarks a row without selecting it and keeps quick toggles and other writers' changes", async () => {
    seed({ playlists: [record("PL1", "ABCD")], bookmarks: "" });
    open("/playlist/PL1");
    await shown("ABCD");
    fireEvent.click(bookmarkButton("C"));
    fireEvent.click(bookmarkButton("D"));
    expect(rowIds().join("")).toBe("CDAB");
    expect(currentRow()).toBe("A");
    await waitFor(() => expect(storedBookmarks()).toEqual(["C", "D"]));

    // another writer adds X meanwhile; removing C keeps it
    fakeShell.storeData().set("bookmarks", [
      ["C", { createdAt: 1 }],
      ["D", { createdAt: 1 }],
      ["X", { createdAt: 2 }],
    ]);
    fireEvent.click(bookmarkButton("C"));
    await waitFor(() => expect(storedBookmarks()).toEqual(["D", "X"]));
    expect(rowIds().join("")).toBe("DABC");
    expect(bookmarkButton("D")).toHaveAttribute("aria-pressed", "true");
  });

  it.each([
    ["saves and then shows the bookmarks page", false, "/bookmarks"],
    ["keeps the change and stays when the save fails", true, "/playlist/PL1"],
  ])("in bookmarked-only mode, removing a bookmark %s", async (_name, fail, path) => {
    seed({ playlists: [record("PL1", "ABC")], bookmarks: "AB" });
    const router = open("/playlist/PL1?showBookmarkedOnly=true");
    await shown("AB");
    if (fail) fakeShell.failNext("store:set", "read-only");
    fireEvent.click(bookmarkButton("A"));
    expect(rowIds().join("")).toBe("B");
    await waitFor(() => expect(fakeShell.callsOf("store:set").length).toBeGreaterThan(0));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(router.state.location.pathname).toBe(path);
    expect(storedBookmarks()).toEqual(fail ? ["A", "B"] : ["B"]);
  });
});

function siteAnswers(videos: VideoFixture[], title = "Fresh") {
  fakeShell.http = () => ({
    body: sitePage({
      data: {
        ...playlistFirstPage({ entries: videos.map(playlistVideo) }),
        metadata: { playlistMetadataRenderer: { title } },
      },
    }),
  });
}

describe("refresh", () => {
  it("re-imports the playlist, replaces the stored record and keeps the current video", async () => {
    seed({ playlists: [record("PL 1", "ABC")] });
    open("/playlist/PL%201");
    await shown("ABC");
    fireEvent.click(row("B"));
    siteAnswers([{ id: "B" }, { id: "E" }]);
    fireEvent.click(screen.getByRole("button", { name: "Refresh Playlist" }));
    await screen.findByText("Playlist refreshed from YouTube!");
    expect(fakeShell.calls.find((c) => c.op === "http:fetch")?.args.url).toBe(
      "https://youtube.com/playlist?list=PL+1",
    );
    await shown("BE");
    expect(currentRow()).toBe("B");
    expect(screen.getByRole("heading", { name: "Fresh" })).toBeInTheDocument();
    const stored = fakeShell.storeData().get("playlists") as CollectionRecord[];
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ id: "PL 1", title: "Fresh", unreadCount: 0 });
    expect(stored[0].items.map((v) => v.id)).toEqual(["B", "E"]);
  });

  it.each([
    [
      "an error object's message",
      () => siteAnswers([]),
      "Failed to refresh playlist",
      "No videos found; the stored videos are kept",
    ],
    [
      "a failure of the shell as Unknown error",
      () =>
        (fakeShell.http = () => {
          throw "offline";
        }),
      "Failed to refresh playlist",
      "Unknown error",
    ],
  ])("reports %s and keeps the stored record", async (_name, prepare, title, description) => {
    const before = record("PL1", "AB");
    seed({ playlists: [before] });
    open("/playlist/PL1");
    await shown("AB");
    prepare();
    fireEvent.click(screen.getByRole("button", { name: "Refresh Playlist" }));
    await screen.findByText(title);
    expect(screen.getByText(description)).toBeInTheDocument();
    expect(fakeShell.storeData().get("playlists")).toEqual([before]);
    expect(rowIds().join("")).toBe("AB");
  });

  // The site's answer waits until the test lets it go.
  function heldSite(videos: VideoFixture[]) {
    let answer!: () => void;
    const held = new Promise<void>((resolve) => (answer = resolve));
    fakeShell.http = async () => {
      await held;
      return {
        body: sitePage({
          data: {
            ...playlistFirstPage({ entries: videos.map(playlistVideo) }),
            metadata: { playlistMetadataRenderer: { title: "Fresh" } },
          },
        }),
      };
    };
    return () => act(async () => answer());
  }
  const refreshButton = () => screen.getByRole("button", { name: "Refresh Playlist" });

  it("writes the store but leaves the view alone when the user moved on", async () => {
    seed({ playlists: [record("PL1", "AB"), record("PL2", "CD")] });
    const router = open("/playlist/PL1");
    await shown("AB");
    const answer = heldSite([{ id: "Z" }]);
    fireEvent.click(refreshButton());
    go(router, "/playlist/PL2");
    await shown("CD");
    await answer();
    await screen.findByText("Playlist refreshed from YouTube!");
    expect(rowIds().join("")).toBe("CD");
    expect((fakeShell.storeData().get("playlists") as CollectionRecord[])[0].items).toHaveLength(1);
  });

  it("keeps the refreshed collection's videos when the site answers empty while an empty one shows", async () => {
    const before = record("PL1", "AB");
    seed({ playlists: [before, record("PL2", "")] });
    const router = open("/playlist/PL1");
    await shown("AB");
    const answer = heldSite([]);
    fireEvent.click(refreshButton());
    go(router, "/playlist/PL2");
    await screen.findByText("Select a channel or playlist to start play");
    await answer();
    await screen.findByText("Failed to refresh playlist");
    expect(screen.getByText(NO_VIDEOS_FOUND)).toBeInTheDocument();
    expect(screen.queryByText("Playlist refreshed from YouTube!")).toBeNull();
    expect((fakeShell.storeData().get("playlists") as CollectionRecord[])[0]).toEqual(before);
  });

  it("leaves a collection deleted during its refresh deleted and reports no success", async () => {
    seed({ playlists: [record("PL1", "AB"), record("PL2", "CD")] });
    open("/playlist/PL1");
    await shown("AB");
    const answer = heldSite([{ id: "Z" }]);
    // toasts outlive a test: the one shown last stays unless the refresh shows another
    act(() => void toast({ title: "Before the refresh" }));
    fireEvent.click(refreshButton());
    await waitFor(() => expect(refreshButton().querySelector(".animate-spin")).not.toBeNull());
    fakeShell.storeData().set("playlists", [record("PL2", "CD")]);
    await answer();
    await waitFor(() => expect(refreshButton().querySelector(".animate-spin")).toBeNull());
    expect(fakeShell.storeData().get("playlists")).toEqual([record("PL2", "CD")]);
    expect(document.querySelector("[data-slot=toast-title]")).toHaveTextContent(
      "Before the refresh",
    );
  });

  it("re-imports a channel from its videos page; the heading still reads Playlist", async () => {
    seed({ channels: [record("UC1", "AB")] });
    open("/channel/UC1");
    await shown("AB");
    expect(screen.getByRole("heading", { name: "Playlist" })).toBeInTheDocument();
    fakeShell.http = () => ({
      body: sitePage({
        data: channelPageData({
          id: "UC1",
          title: "Someone",
          entries: [channelVideo({ id: "B" }), channelVideo({ id: "N" })],
        }),
      }),
    });
    fireEvent.click(screen.getByRole("button", { name: "Refresh Channel" }));
    await screen.findByText("Channel refreshed from YouTube!");
    expect(String(fakeShell.calls.find((c) => c.op === "http:fetch")?.args.url)).toMatch(
      /^https:\/\/(www\.)?youtube\.com\/channel\/UC1\/videos$/,
    );
    await shown("BN");
    expect(currentRow()).toBe("B");
    const stored = fakeShell.storeData().get("channels") as CollectionRecord[];
    expect(stored.map((c) => [c.id, c.title, c.unreadCount, c.items.length])).toEqual([
      ["UC1", "Someone", 0, 2],
    ]);
  });
});

describe("pin", () => {
  it("sets always-on-top and flips only when the window agreed", async () => {
    seed({ playlists: [record("PL1", "AB")] });
    open("/playlist/PL1");
    await shown("AB");
    fakeShell.failNext("window:set-always-on-top", "refused");
    fireEvent.click(screen.getByRole("button", { name: "Pin Window" }));
    await waitFor(() => expect(fakeShell.callsOf("window:set-always-on-top")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Pin Window" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Pin Window" }));
    await screen.findByRole("button", { name: "Unpin Window" });
    fireEvent.click(screen.getByRole("button", { name: "Unpin Window" }));
    await screen.findByRole("button", { name: "Pin Window" });
    expect(fakeShell.callsOf("window:set-always-on-top").map((c) => c.args.value)).toEqual([
      true,
      true,
      false,
    ]);
  });

  it("keeps the pin across playlists but not into a channel view", async () => {
    seed({
      playlists: [record("PL1", "AB"), record("PL2", "CD")],
      channels: [record("UC1", "EF")],
    });
    const router = open("/playlist/PL1");
    await shown("AB");
    fireEvent.click(screen.getByRole("button", { name: "Pin Window" }));
    await screen.findByRole("button", { name: "Unpin Window" });
    go(router, "/playlist/PL2");
    await shown("CD");
    expect(screen.getByRole("button", { name: "Unpin Window" })).toBeInTheDocument();
    go(router, "/channel/UC1");
    await shown("EF");
    expect(screen.getByRole("button", { name: "Pin Window" })).toBeInTheDocument();
  });
});
