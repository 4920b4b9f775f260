import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import {
  channelPageData,
  channelVideo,
  playlistFirstPage,
  playlistVideo,
  sitePage,
  videoFixtures,
} from "@/test/site-data";
import { refreshAllPlaylists } from "@/lib/refresh";
import type { CollectionRecord } from "@/lib/store";
import { fakeShell, type FakeRequest } from "@/test/fake-shell";
import { currentRoute, renderApp } from "@/test/render-app";

// The passes have a file of their own; here they find nothing.
vi.mock("@/lib/refresh", () => ({
  refreshAllPlaylists: vi.fn(async () => false),
  refreshAllChannels: vi.fn(async () => false),
}));

const video = (id: string) => ({ id, title: id, thumbnail: "", duration: "1:00" });
const rec = (id: string, title: string, extra: Partial<CollectionRecord> = {}) => ({
  id,
  title,
  items: [video(`${id}-v`)],
  unreadCount: 0,
  lastUpdated: 1,
  ...extra,
});

function seed(key: string, value: unknown) {
  fakeShell.storeData().set(key, value);
}
const stored = (key: string) => fakeShell.storeData().get(key) as CollectionRecord[];
const rows = (type = "playlist") =>
  [...document.querySelectorAll(`[data-slot=collection-row][data-collection-type=${type}]`)].map(
    (row) => row.getAttribute("data-collection-id"),
  );
const row = (id: string) =>
  document.querySelector(`[data-slot=collection-row][data-collection-id="${CSS.escape(id)}"]`)!;

async function pickTab(name: string) {
  await userEvent.click(await screen.findByRole("tab", { name }));
}

// Whole-page renders: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("collection lists", () => {
  it("reads nothing until a tab is picked, then lists newest first and goes to /playlist", async () => {
    seed("playlists", [rec("PL1", "One"), rec("PL2", "Two", { unreadCount: 3 })]);
    renderApp("/");
    await screen.findByText("Pelmora");
    expect(rows()).toEqual([]);
    expect(fakeShell.callsOf("store:get").map((c) => c.args.key)).not.toContain("playlists");

    await pickTab("Playlists");
    await waitFor(() => expect(rows()).toEqual(["PL2", "PL1"]));
    await waitFor(() => expect(currentRoute()).toBe("/playlist"));
    expect(within(row("PL2") as HTMLElement).getByText("Two")).toHaveClass("font-bold");
    expect(within(row("PL1") as HTMLElement).getByText("One")).not.toHaveClass("font-bold");

    const reads = fakeShell.callsOf("store:get").length;
    await pickTab("Playlists");
    expect(fakeShell.callsOf("store:get").length).toBe(reads);
  });

  it("shows neither Sort nor refresh for an empty list", async () => {
    renderApp("/");
    await pickTab("Channels");
    await waitFor(() => expect(currentRoute()).toBe("/channel"));
    expect(screen.queryByText("Sort")).toBeNull();
    expect(screen.queryByLabelText("Refresh channels")).toBeNull();
  });

  it("opens a row: marks it read, clears the bold and navigates in full mode", async () => {
    seed("playlists", [rec("PL1", "One", { unreadCount: 2 })]);
    renderApp("/");
    await pickTab("Playlists");
    await userEvent.click(await screen.findByText("One"));
    await waitFor(() => expect(currentRoute()).toBe("/playlist/PL1?showBookmarkedOnly=false"));
    expect(stored("playlists")[0].unreadCount).toBe(0);
    expect(within(row("PL1") as HTMLElement).getByText("One")).not.toHaveClass("font-bold");
    expect(row("PL1")).toHaveAttribute("data-on-screen", "true");
  });

  it("a star click does not open the row, and the starred row moves first", async () => {
    seed("playlists", [rec("PL1", "One"), rec("PL2", "Two")]);
    renderApp("/");
    await pickTab("Playlists");
    await waitFor(() => expect(rows()).toEqual(["PL2", "PL1"]));
    await userEvent.click(within(row("PL1") as HTMLElement).getByRole("button", { name: "Star" }));
    await waitFor(() => expect(rows()).toEqual(["PL1", "PL2"]));
    expect(currentRoute()).toBe("/playlist");
    expect(fakeShell.storeData().get("starred")).toEqual([
      { PL1: { createdAt: expect.any(Number), title: "One", type: "playlist" } },
    ]);
  });

  it("one sort order serves both lists", async () => {
    seed("playlists", [rec("PLb", "beta"), rec("PLa", "alpha")]);
    seed("channels", [rec("UCa", "alpha"), rec("UCb", "beta")]);
    renderApp("/");
    await pickTab("Playlists");
    await waitFor(() => expect(rows()).toEqual(["PLa", "PLb"]));
    await userEvent.click(screen.getByText("Sort"));
    await userEvent.click(await screen.findByText("(Date Added) Oldest"));
    await waitFor(() => expect(rows()).toEqual(["PLb", "PLa"]));
    await pickTab("Channels");
    await waitFor(() => expect(rows("channel")).toEqual(["UCa", "UCb"]));
    await userEvent.click(screen.getByText("Sort"));
    await userEvent.click(await screen.findByText("A-Z"));
    await pickTab("Playlists");
    await waitFor(() => expect(rows()).toEqual(["PLa", "PLb"]));
  });

  it("marks the collection on screen in bookmarked-only mode too", async () => {
    seed("channels", [rec("UC1", "One"), rec("UC2", "Two")]);
    renderApp("/");
    await pickTab("Channels");
    await waitFor(() => expect(rows("channel")).toEqual(["UC2", "UC1"]));
    await act(() => (window.location.hash = "#/channel/UC2?showBookmarkedOnly=true"));
    await waitFor(() => expect(row("UC2")).toHaveAttribute("data-on-screen", "true"));
    expect(row("UC2")).toHaveAttribute("data-on-screen", "true");
    expect(row("UC1")).toHaveAttribute("data-on-screen", "false");
  });

  it("a failing read keeps the earlier list and stops the tab change before its navigation", async () => {
    seed("playlists", [rec("PL1", "One")]);
    renderApp("/");
    await pickTab("Playlists");
    await waitFor(() => expect(rows()).toEqual(["PL1"]));
    await pickTab("Channels");
    await waitFor(() => expect(currentRoute()).toBe("/channel"));
    fakeShell.failNext("store:get", "disk gone");
    seed("playlists", [rec("PL1", "One"), rec("PL2", "Two")]);
    await pickTab("Playlists");
    await new Promise((r) => setTimeout(r, 30));
    expect(currentRoute()).toBe("/channel");
    expect(rows()).toEqual(["PL1"]);
  });

  it.each<[string, string, () => unknown[], unknown[], unknown[]]>([
    ["Playlists", "playlists", () => rows(), ["PL1"], ["PL2", "PL1"]],
    [
      "Bookmarks",
      "bookmarks",
      () => [...document.querySelectorAll("[data-slot=bookmark-row]")].map((r) => r.textContent),
      ["Mix1"],
      ["Mix2"],
    ],
  ])(
    "%s: a newer load that fails leaves the result of an older one that ends late",
    async (tab, key, shown, before, after) => {
      seed("playlists", [rec("PL1", "Mix", { items: [video("a"), video("b")] })]);
      seed("bookmarks", [["a", { createdAt: 1 }]]);
      renderApp("/");
      await pickTab(tab);
      await waitFor(() => expect(shown()).toEqual(before));
      seed("playlists", [...stored("playlists"), rec("PL2", "Two")]);
      seed("bookmarks", [
        ["a", { createdAt: 1 }],
        ["b", { createdAt: 2 }],
      ]);
      // The next read of the list answers late; the load after it fails.
      const late = holdNextRead(key);
      const focus = () => act(async () => fakeShell.emit("window-focus", null));
      await focus();
      await waitFor(() => expect(late.held()).toBe(true));
      fakeShell.failNext("store:get", "disk gone");
      await focus();
      await new Promise((r) => setTimeout(r, 30));
      expect(shown()).toEqual(before);
      await act(async () => late.release());
      await waitFor(() => expect(shown()).toEqual(after));
    },
  );

  it("keeps the stars of a load whose list a later re-read showed first", async () => {
    seed("playlists", [rec("PL1", "One")]);
    seed("starred", [{ PL1: { createdAt: 1, title: "One", type: "playlist" } }]);
    // The mount's pass finds something new when the test lets it end; its re-read of the list
    // then shows before the tab's own load has read the stars.
    let endPass = (_: boolean) => {};
    vi.mocked(refreshAllPlaylists).mockImplementationOnce(
      () => new Promise<boolean>((resolve) => (endPass = resolve)),
    );
    const late = holdNextRead("starred");
    renderApp("/");
    await pickTab("Playlists");
    await waitFor(() => expect(late.held()).toBe(true));
    await act(async () => endPass(true));
    const listReads = () =>
      fakeShell.callsOf("store:get").filter((call) => call.args.key === "playlists").length;
    await waitFor(() => expect(listReads()).toBe(2));
    await new Promise((r) => setTimeout(r, 30));
    await act(async () => late.release());
    await waitFor(() => expect(rows()).toEqual(["PL1"]));
    await waitFor(() =>
      expect(
        within(row("PL1") as HTMLElement).getByRole("button", { name: "Unstar" }),
      ).toBeTruthy(),
    );
  });
});

// The next read of `key` waits until the test releases it.
function holdNextRead(key: string) {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  let held = false;
  fakeShell.answer("store:get", async (args) => {
    const value = fakeShell.storeData().get(String(args.key));
    if (args.key === key && !held) {
      held = true;
      await gate;
    }
    return value === undefined ? [null, false] : [value, true];
  });
  return { held: () => held, release: () => release() };
}

// The site, as the shell's HTTP client reaches it.
function serveSite(pages: Record<string, string>) {
  const seen: FakeRequest[] = [];
  fakeShell.http = (request) => {
    seen.push(request);
    const body = pages[request.url];
    if (body === undefined) return { status: 404, statusText: "Not Found", body: "" };
    return { body };
  };
  return seen;
}

const playlistPage = (title: string, prefix: string) =>
  sitePage({
    data: playlistFirstPage({
      entries: videoFixtures(prefix, 3).map(playlistVideo),
      metadataTitle: title,
    }),
  });
const channelPage = (id: string, title: string) =>
  sitePage({
    data: channelPageData({ id, title, entries: videoFixtures("c", 2).map(channelVideo) }),
  });

const site = {
  "https://youtube.com/playlist?list=PL1": playlistPage("Mix", "p"),
  "https://www.youtube.com/@someone/videos": channelPage("UC9", "Someone"),
  "https://m.youtube.com/@someone/videos?si=abc": channelPage("UC9", "Someone"),
};

async function paste(input: HTMLElement, text: string) {
  await userEvent.click(input);
  await userEvent.paste(text);
}

async function openAdd() {
  await userEvent.click(await screen.findByRole("button", { name: "Add" }));
  return screen.findByPlaceholderText("Enter YouTube playlist or channel URL");
}
const addButton = () => screen.getByRole("button", { name: /^Add$|Adding/ });

describe("add dialog", () => {
  it.each([
    ["", false],
    ["hello", false],
    ["https://youtu.be/abc", false],
    ["https://www.youtube.com/playlist?list=PL1", true],
    ["https://www.youtube.com/watch?v=x&list=PL1", true],
    ["https://example.com/@someone", true],
    ["https://www.youtube.com/watch?v=x", true],
  ])("text %j enables Add: %s", async (text, enabled) => {
    renderApp("/");
    const input = await openAdd();
    if (text) await paste(input, text);
    expect(addButton()).toHaveProperty("disabled", !enabled);
    const before = fakeShell.callsOf("http:fetch").length;
    await userEvent.type(input, "{Enter}");
    if (!enabled) {
      await new Promise((r) => setTimeout(r, 20));
      expect(fakeShell.callsOf("http:fetch").length).toBe(before);
    }
  });

  it.each([
    [
      " https://www.youtube.com/watch?v=p0&list=PL1&pp=iAQB ",
      "/playlist/PL1",
      "playlists",
      "PL1",
      "Mix",
    ],
    [
      "https://www.youtube.com/playlist?list=PL1&si=xyz",
      "/playlist/PL1",
      "playlists",
      "PL1",
      "Mix",
    ],
    ["https://www.youtube.com/@someone", "/channel/UC9", "channels", "UC9", "Someone"],
    ["https://m.youtube.com/@someone?si=abc", "/channel/UC9", "channels", "UC9", "Someone"],
  ])("adds %j and opens %s", async (text, route, key, id, title) => {
    serveSite(site);
    renderApp("/");
    const input = await openAdd();
    await paste(input, text);
    await userEvent.click(addButton());
    await waitFor(() => expect(currentRoute()).toBe(route));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(stored(key)).toEqual([expect.objectContaining({ id, title, unreadCount: 0 })]);
    expect(screen.getByRole("tab", { selected: true })).toHaveTextContent(
      key === "playlists" ? "Playlists" : "Channels",
    );
    expect(rows(key === "playlists" ? "playlist" : "channel")).toEqual([id]);
    expect(await openAdd()).toHaveValue("");
  });

  it.each([
    ["https://www.youtube.com/watch?v=x&playlist=1", "Invalid YouTube playlist URL"],
    ["https://www.youtube.com/playlist?list=PLnone", "Failed to fetch playlist page: Not Found"],
    ["https://example.com/@someone", "refused: not in scope"],
    ["https://www.youtube.com/playlist?list=PL1", "disk full", "the store write fails"],
  ])("shows the failure of %j and keeps the text", async (text, message, storeFails?: string) => {
    if (storeFails) fakeShell.failNext("store:set", message);
    serveSite(site);
    const original = fakeShell.http;
    fakeShell.http = (request) => {
      if (!request.url.includes("youtube.com")) throw "refused: not in scope";
      return original(request);
    };
    renderApp("/");
    const input = await openAdd();
    await paste(input, text);
    await userEvent.click(addButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(message);
    expect(input).toHaveValue(text);
    expect(input).not.toBeDisabled();

    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(await openAdd()).toHaveValue(text);
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    await userEvent.type(screen.getByRole("textbox"), "x");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("cannot be closed or edited while it adds, and an add again replaces in place", async () => {
    seed("playlists", [
      rec("PL0", "Zero"),
      rec("PL1", "Old", { unreadCount: 4 }),
      rec("PL2", "Two"),
    ]);
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    fakeShell.http = async () => {
      await held;
      return { body: site["https://youtube.com/playlist?list=PL1"] };
    };
    renderApp("/");
    const input = await openAdd();
    await paste(input, "https://www.youtube.com/playlist?list=PL1");
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(input).toBeDisabled());
    expect(screen.getByLabelText("Adding")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    fireEvent.pointerDown(document.body);
    expect(screen.getByRole("dialog")).toBeInTheDocument();

    act(() => release());
    await waitFor(() => expect(currentRoute()).toBe("/playlist/PL1"));
    expect(stored("playlists").map((r) => [r.id, r.title, r.unreadCount])).toEqual([
      ["PL0", "Zero", 0],
      ["PL1", "Mix", 0],
      ["PL2", "Two", 0],
    ]);
  });
});

describe("context menu and deletion", () => {
  const hostileId = 'PL"q\\é✓';

  it("a right click builds View In Browser, a separator and Delete; View opens the site", async () => {
    seed("playlists", [rec(hostileId, "Odd")]);
    seed("channels", [rec("UC 1", "Chan")]);
    // The menu stays open until the test closes it.
    let closeMenu = () => {};
    fakeShell.answer("menu:popup", () => new Promise<void>((resolve) => (closeMenu = resolve)));
    renderApp("/");
    await pickTab("Playlists");
    await userEvent.pointer({ keys: "[MouseRight]", target: await screen.findByText("Odd") });
    await waitFor(() => expect(fakeShell.callsOf("menu:popup")).toHaveLength(1));
    const items = fakeShell.callsOf("menu:append").flatMap((c) => c.args.items as any[]);
    expect(items.map((i) => i.id ?? "separator")).toEqual([
      "viewInBrowser",
      "separator",
      `delete-playlist-${hostileId}`,
    ]);
    expect(items[2].action).toBeUndefined();
    fakeShell.sendOnChannel(items[0].action.__channel, "viewInBrowser");
    await waitFor(() => expect(fakeShell.callsOf("opener:open-url")).toHaveLength(1));
    expect(fakeShell.callsOf("opener:open-url")[0].args.url).toBe(
      `https://www.youtube.com/playlist?list=${encodeURIComponent(hostileId)}`,
    );
    // Once the menu has closed, it and its action are let go.
    expect(fakeShell.menus.size).toBe(1);
    closeMenu();
    await waitFor(() => expect(fakeShell.menus.size).toBe(0));
    fakeShell.sendOnChannel(items[0].action.__channel, "viewInBrowser");

    await pickTab("Channels");
    await userEvent.pointer({ keys: "[MouseRight]", target: await screen.findByText("Chan") });
    await waitFor(() => expect(fakeShell.callsOf("menu:popup")).toHaveLength(2));
    const channelItems = fakeShell
      .callsOf("menu:append")
      .slice(3)
      .flatMap((c) => c.args.items as any[]);
    fakeShell.sendOnChannel(channelItems[0].action.__channel, "viewInBrowser");
    await waitFor(() => expect(fakeShell.callsOf("opener:open-url")).toHaveLength(2));
    expect(fakeShell.callsOf("opener:open-url")[1].args.url).toBe(
      "https://www.youtube.com/channel/UC%201",
    );
    closeMenu();
    await waitFor(() => expect(fakeShell.menus.size).toBe(0));
  });

  it("logs a menu that cannot be built and shows nothing", async () => {
    seed("channels", [rec("UC1", "Chan")]);
    renderApp("/");
    await pickTab("Channels");
    fakeShell.failNext("menu:new", "no menus here");
    await userEvent.pointer({ keys: "[MouseRight]", target: await screen.findByText("Chan") });
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        "Error creating channel context menu:",
        "no menus here",
      ),
    );
    expect(fakeShell.callsOf("menu:popup")).toHaveLength(0);
  });

  const three = () => [rec("PLa", "A"), rec("PLb", "B", { unreadCount: 1 }), rec("PLc", "C")];

  it.each<[string, boolean, string, unknown[], string, string[], string]>([
    ["cancel", false, "/playlist/PLb", three(), "PLb", ["PLc", "PLb", "PLa"], "/playlist/PLb"],
    // newest first, so the first remaining is PLc; its star puts PLa ahead.
    [
      "on screen, others left",
      true,
      "/playlist/PLb",
      three(),
      "PLb",
      ["PLc", "PLa"],
      "/playlist/PLc?showBookmarkedOnly=false",
    ],
    [
      "off screen",
      true,
      "/playlist/PLa?showBookmarkedOnly=true",
      three(),
      "PLb",
      ["PLc", "PLa"],
      "/playlist/PLa?showBookmarkedOnly=true",
    ],
    ["the last one, not on screen", true, "/bookmarks", [rec("PLa", "A")], "PLa", [], "/playlist"],
    [
      "an unknown id",
      true,
      "/playlist/PLb",
      three(),
      "nope",
      ["PLc", "PLb", "PLa"],
      "/playlist/PLb",
    ],
    [
      "a hostile id",
      true,
      "/playlist/PL%22q%5C%C3%A9",
      [rec('PL"q\\é', "Q"), rec("PLa", "A")],
      'PL"q\\é',
      ["PLa"],
      "/playlist/PLa?showBookmarkedOnly=false",
    ],
  ])("delete: %s", async (_, answer, start, list, id, left, route) => {
    seed("playlists", list);
    fakeShell.confirmAnswer = answer;
    renderApp(start);
    await pickTab("Playlists");
    await waitFor(() => expect(rows()).toHaveLength(list.length));
    if (start.startsWith("/playlist/")) {
      await act(() => (window.location.hash = `#${start}`));
    }
    await waitFor(() => expect(fakeShell.listenerCount("delete-playlist")).toBe(1));
    fakeShell.emit("delete-playlist", id);
    await waitFor(() => expect(fakeShell.callsOf("dialog:confirm")).toHaveLength(1));
    expect(fakeShell.callsOf("dialog:confirm")[0].args).toEqual({
      message: "Are you sure to delete this playlist?",
      title: "Delete Playlist",
      kind: "warning",
      okLabel: "Delete",
    });
    await waitFor(() => expect(currentRoute()).toBe(route));
    await waitFor(() => expect(rows()).toEqual(left));
    expect(
      stored("playlists")
        .map((r) => r.id)
        .reverse(),
    ).toEqual(left);
    if (route.endsWith("showBookmarkedOnly=false"))
      expect(stored("playlists").find((r) => route.includes(r.id))?.unreadCount).toBe(0);
  });

  it("the first remaining follows the sort order and stars in force at deletion", async () => {
    seed("channels", [rec("UCa", "alpha"), rec("UCb", "beta"), rec("UCc", "gamma")]);
    seed("starred", [{ UCc: { createdAt: 1, title: "gamma", type: "channel" } }]);
    renderApp("/");
    await pickTab("Channels");
    await userEvent.click(await screen.findByText("beta"));
    await waitFor(() => expect(currentRoute()).toBe("/channel/UCb?showBookmarkedOnly=false"));
    await userEvent.click(screen.getByText("Sort"));
    await userEvent.click(await screen.findByText("A-Z"));
    await userEvent.click(
      within(row("UCc") as HTMLElement).getByRole("button", { name: "Unstar" }),
    );
    await waitFor(() => expect(rows("channel")).toEqual(["UCa", "UCb", "UCc"]));
    fakeShell.emit("delete-channel", "UCb");
    await waitFor(() => expect(currentRoute()).toBe("/channel/UCa?showBookmarkedOnly=false"));
    expect(fakeShell.callsOf("dialog:confirm")[0].args.title).toBe("Delete Channel");
  });
});

describe("Bookmarks tab", () => {
  it("groups bookmarked videos by collection with counts and opens bookmarked-only", async () => {
    seed("playlists", [rec("PL1", "Mix", { items: [video("a"), video("b")], unreadCount: 2 })]);
    seed("channels", [rec("UC1", "Chan", { items: [video("a"), video("c")] })]);
    seed("bookmarks", [
      ["a", { createdAt: 1 }],
      ["c", { createdAt: 5 }],
      ["b", { createdAt: 2 }],
      ["z", { createdAt: 9 }],
    ]);
    renderApp("/");
    await pickTab("Bookmarks");
    await waitFor(() => expect(currentRoute()).toBe("/bookmarks"));
    const sections = await screen.findAllByText(/^(Playlists|Channels)$/, {
      selector: "[data-slot=bookmark-section] > div",
    });
    expect(sections.map((s) => s.textContent)).toEqual(["Playlists", "Channels"]);
    const bookmarkRows = [...document.querySelectorAll("[data-slot=bookmark-row]")];
    expect(bookmarkRows.map((r) => r.textContent)).toEqual(["Mix2", "Chan1"]);

    await userEvent.click(bookmarkRows[0]);
    await waitFor(() => expect(currentRoute()).toBe("/playlist/PL1?showBookmarkedOnly=true"));
    expect(stored("playlists")[0].unreadCount).toBe(0);
    expect(document.querySelector("[data-slot=bookmark-row]")).toHaveClass("bg-sidebar-accent");
  });

  it("shows only the newest of overlapping rebuilds", async () => {
    seed("playlists", [rec("PL1", "Mix", { items: [video("a"), video("b")] })]);
    seed("bookmarks", [["a", { createdAt: 1 }]]);
    // The first read of the bookmarks answers late, with what the store held when it was asked.
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    fakeShell.answer("store:get", async ({ key }) => {
      const value = fakeShell.storeData().get(String(key));
      if (key === "bookmarks" && first) {
        first = false;
        await gate;
      }
      return value === undefined ? [null, false] : [value, true];
    });
    renderApp("/bookmarks");
    await waitFor(() =>
      expect(fakeShell.callsOf("store:get").some((c) => c.args.key === "bookmarks")).toBe(true),
    );
    seed("bookmarks", [
      ["a", { createdAt: 1 }],
      ["b", { createdAt: 2 }],
    ]);
    await pickTab("Bookmarks");
    const shown = () => document.querySelector("[data-slot=bookmark-row]")?.textContent;
    await waitFor(() => expect(shown()).toBe("Mix2"));
    act(() => release());
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(shown()).toBe("Mix2");
  });

  it("shows no section without entries, and rebuilds when /bookmarks becomes active", async () => {
    seed("playlists", [rec("PL1", "Mix", { items: [video("a")] })]);
    renderApp("/");
    await pickTab("Bookmarks");
    await waitFor(() => expect(currentRoute()).toBe("/bookmarks"));
    expect(document.querySelector("[data-slot=bookmark-section]")).toBeNull();

    seed("bookmarks", [["a", { createdAt: 1 }]]);
    await act(() => (window.location.hash = "#/"));
    await waitFor(() => expect(currentRoute()).toBe("/"));
    await act(() => (window.location.hash = "#/bookmarks"));
    await waitFor(() =>
      expect(document.querySelector("[data-slot=bookmark-row]")).toHaveTextContent("Mix1"),
    );
  });
});
