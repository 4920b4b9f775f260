import { fakeShell } from "@/test/fake-shell";
import { FakeClock } from "@/test/fake-clock";
import { FakeHttp, type Reply, type Responder } from "@/test/fake-http";
import {
  innerTubeConfig,
  LAYOUT_KITS,
  RENDERER_KIT,
  sitePage,
  type LayoutKit,
  type VideoFixture,
} from "@/test/site-data";
import { channelHasNew, playlistHasNew, refreshAllChannels, refreshAllPlaylists } from "./refresh";
import { failureMessage, isRefusedBySite } from "./site-failure";
import {
  deletePlaylist,
  getChannels,
  getPlaylists,
  markPlaylistRead,
  type CollectionRecord,
  type Video,
} from "./store";

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const video = (id: string): Video => ({
  id,
  title: `Video ${id}`,
  thumbnail: "t",
  duration: "1:00",
});

function stored(
  id: string,
  ids: string[],
  extra: Partial<CollectionRecord> = {},
): CollectionRecord {
  const items = ids.map(video);
  return { id, title: `Stored ${id}`, items, unreadCount: 0, lastUpdated: 1, ...extra };
}

// A playlist page (page data only, so an import reads its first page) listing these videos.
function playlistPage(
  id: string,
  videos: (string | VideoFixture)[],
  kit: LayoutKit = RENDERER_KIT,
): Reply {
  const entries = videos.map((s) => kit.playlistVideo(typeof s === "string" ? { id: s } : s));
  const data = kit.playlistFirstPage({ entries, metadataTitle: `Site ${id}` });
  return { body: sitePage({ data }) };
}

function channelPage(
  id: string,
  ids: string[],
  title = `Site ${id}`,
  kit: LayoutKit = RENDERER_KIT,
): Reply {
  const entries = ids.map((v) => kit.channelVideo({ id: v }));
  return { body: sitePage({ data: kit.channelPageData({ id, title, entries }) }) };
}

function playlistIdOf(url: string): string {
  return new URL(url).searchParams.get("list") ?? "";
}

async function pass(kind: "playlists" | "channels", responder: Responder) {
  const clock = new FakeClock();
  const http = new FakeHttp(clock, responder);
  const io = { http: http.fetch, clock };
  const work = kind === "playlists" ? refreshAllPlaylists(io) : refreshAllChannels(io);
  try {
    return { changed: await clock.run(work), http, clock };
  } catch (failure) {
    return { failure, http, clock };
  }
}

const setList = (key: "playlists" | "channels", records: unknown[]) =>
  fakeShell.storeData().set(key, records);
const writes = () => fakeShell.callsOf("store:set").length;

describe("refreshAllPlaylists", () => {
  it("adds the new videos to the stored count and keeps the stored title", async () => {
    const { unreadCount: _absent, ...withoutCount } = stored("B", ["x"]);
    const a = stored("A", ["a1", "a2", "gone"], { unreadCount: 2, title: "Mine" });
    setList("playlists", [a, withoutCount]);
    const listed = ["n1", "n2", "a1", "n3", "n2"];
    const { changed, clock } = await pass("playlists", (req) =>
      playlistIdOf(req.url) === "A" ? playlistPage("A", listed) : playlistPage("B", ["y", "x"]),
    );
    expect(changed).toBe(true);
    const [first, second] = await getPlaylists();
    // n2 is listed twice and counts twice; the vanished video lowers nothing
    expect(first).toEqual({
      id: "A",
      title: "Mine",
      items: listed.map((id) => ({
        ...video(id),
        duration: "4:20",
        thumbnail: `https://i.ytimg.com/vi/${id}/default.jpg`,
      })),
      unreadCount: 6,
      lastUpdated: clock.now(),
    });
    expect(second).toMatchObject({ id: "B", unreadCount: 1 });
  });

  it("reads each page on the site's web origin, with the id encoded", async () => {
    setList("playlists", [stored("a&b=c", ["v"])]);
    const { http } = await pass("playlists", () => playlistPage("x", ["v"]));
    expect(http.requests.map((r) => r.url)).toEqual([
      "https://www.youtube.com/playlist?list=a%26b%3Dc",
    ]);
  });

  it.each<[string, CollectionRecord[], boolean]>([
    ["an empty list", [], false],
    [
      "no collection with new videos",
      [stored("A", ["v1", "v2"]), stored("B", ["w", "v1", "v2"])],
      false,
    ],
  ])("writes nothing for %s", async (_name, records, changed) => {
    setList("playlists", records);
    const before = writes();
    const result = await pass("playlists", () => playlistPage("x", ["v1", "v2"]));
    expect(result.changed).toBe(changed);
    expect(result.http.requests).toHaveLength(records.length);
    expect(writes()).toBe(before);
  });

  it("writes a changed check whose import finds nothing new, count unchanged", async () => {
    setList("playlists", [stored("A", ["v"], { unreadCount: 3 })]);
    const { changed } = await pass("playlists", (req) =>
      req.url.startsWith("https://www.") ? playlistPage("A", ["new"]) : playlistPage("A", ["v"]),
    );
    expect(changed).toBe(true);
    expect((await getPlaylists())[0]).toMatchObject({
      unreadCount: 3,
      items: [expect.objectContaining({ id: "v" })],
    });
  });

  it("does not bring back a playlist deleted while its import ran", async () => {
    setList("playlists", [stored("A", ["v"]), stored("B", ["w"])]);
    const { changed } = await pass("playlists", async (req) => {
      const importing = req.url.startsWith("https://youtube.com/");
      if (importing && playlistIdOf(req.url) === "A") await deletePlaylist("A");
      return playlistPage("x", ["new"]);
    });
    expect(changed).toBe(true);
    expect((await getPlaylists()).map((p) => [p.id, p.unreadCount])).toEqual([["B", 1]]);
  });

  it("does not undo a read mark made while its import ran", async () => {
    setList("playlists", [stored("A", ["v"], { unreadCount: 4 })]);
    await pass("playlists", async (req) => {
      if (req.url.startsWith("https://youtube.com/")) await markPlaylistRead("A");
      return playlistPage("A", ["n1", "n2", "v"]);
    });
    expect((await getPlaylists())[0].unreadCount).toBe(2);
  });

  it("keeps the stored videos when the import found none", async () => {
    setList("playlists", [stored("A", ["v"])]);
    await pass("playlists", (req) =>
      req.url.startsWith("https://www.")
        ? playlistPage("A", ["new"])
        : playlistPage("A", [{ id: "m", membersOnly: true }]),
    );
    expect((await getPlaylists())[0]).toEqual(stored("A", ["v"]));
  });

  it("logs a failing playlist and goes on with the next", async () => {
    setList("playlists", [stored("A", ["v"]), stored("B", ["v"]), stored("C", ["v"])]);
    const { changed, failure } = await pass("playlists", (req) => {
      const id = playlistIdOf(req.url);
      if (id === "B") return { body: "<html>no data</html>" };
      return playlistPage(id, id === "C" ? ["new"] : ["v"]);
    });
    expect(failure).toBeUndefined();
    expect(changed).toBe(true);
    expect((await getPlaylists()).map((p) => p.unreadCount)).toEqual([0, 0, 1]);
    expect(errors).toHaveBeenCalledWith("Error parsing playlist:", expect.anything());
  });

  it("ends at a failing store write: the store, not the collection, is at fault", async () => {
    setList("playlists", [stored("A", ["v"]), stored("B", ["v"])]);
    fakeShell.failNext("store:set", "disk full");
    const { failure, http } = await pass("playlists", () => playlistPage("x", ["new"]));
    expect(failure).toBe("disk full");
    expect(http.requests.some((r) => playlistIdOf(r.url) === "B")).toBe(false);
  });

  // The site refusing us: every further request would be refused too.
  it.each<[string, Reply, Reply, string]>([
    [
      "a page read answered 429",
      { status: 429, statusText: "Too Many Requests" },
      playlistPage("x", ["new"]),
      "Failed to fetch playlist page: Too Many Requests",
    ],
    [
      "a page read answered 403",
      { status: 403, statusText: "Forbidden" },
      playlistPage("x", ["new"]),
      "Failed to fetch playlist page: Forbidden",
    ],
    [
      "an import's page read answered 503",
      playlistPage("x", ["new"]),
      { status: 503, statusText: "Service Unavailable" },
      "Failed to fetch playlist page: Service Unavailable",
    ],
    [
      "an import's browse request answered 503",
      playlistPage("x", ["new"]),
      { body: sitePage({ config: innerTubeConfig() }) },
      "Failed to parse playlist: HTTP error! status: 503",
    ],
  ])("stops at %s, keeping what it wrote before", async (_name, check, load, message) => {
    setList("playlists", [stored("A", ["v"]), stored("B", ["v"]), stored("C", ["v"])]);
    const { failure, http } = await pass("playlists", (req) => {
      if (req.method === "POST") return { status: 503 };
      if (playlistIdOf(req.url) !== "B") return playlistPage("x", ["new"]);
      return req.url.startsWith("https://www.") ? check : load;
    });
    expect(isRefusedBySite(failure)).toBe(true);
    expect(failureMessage(failure)).toBe(message);
    expect((await getPlaylists()).map((p) => p.unreadCount)).toEqual([1, 0, 0]);
    expect(http.requests.some((r) => playlistIdOf(r.url) === "C")).toBe(false);
  });

  it("goes on past a collection whose page answers another error status", async () => {
    setList("playlists", [stored("A", ["v"]), stored("B", ["v"])]);
    const { failure } = await pass("playlists", (req) =>
      playlistIdOf(req.url) === "A"
        ? { status: 500, statusText: "Internal Server Error" }
        : playlistPage("x", ["new"]),
    );
    expect(failure).toBeUndefined();
    expect((await getPlaylists()).map((p) => p.unreadCount)).toEqual([0, 1]);
  });
});

describe("refreshAllChannels", () => {
  it("replaces the count with this pass's new videos and takes the page's title", async () => {
    setList("channels", [stored("UC1", ["a", "b"], { unreadCount: 2, title: "Old name" })]);
    const { changed, http, clock } = await pass("channels", () =>
      channelPage("UC1", ["n1", "n2", "a", "n3"], "New name"),
    );
    expect(changed).toBe(true);
    expect(await getChannels()).toEqual([
      expect.objectContaining({
        id: "UC1",
        title: "New name",
        unreadCount: 3,
        lastUpdated: clock.now(),
      }),
    ]);
    expect(http.requests.map((r) => r.url)).toEqual([
      "https://www.youtube.com/channel/UC1/videos",
      "https://www.youtube.com/channel/UC1/videos",
    ]);
  });

  it("sets the count to 0 when the import finds nothing new", async () => {
    setList("channels", [stored("UC1", ["a"], { unreadCount: 5 })]);
    let reads = 0;
    await pass("channels", () => channelPage("UC1", reads++ === 0 ? ["new"] : ["a"]));
    expect((await getChannels())[0].unreadCount).toBe(0);
  });

  it("takes a new id the page reports, but never one stored under another channel", async () => {
    const before = [stored("UC1", ["a"]), stored("UC2", ["b"]), stored("UC3", ["c"])];
    setList("channels", before);
    // UC1's page now speaks for UC2, which is stored already; UC3's page for a new id
    const reports: Record<string, string> = { UC1: "UC2", UC2: "UC2", UC3: "UC9" };
    const { changed } = await pass("channels", (req) => {
      const id = req.url.split("/")[4];
      return channelPage(reports[id], ["new", id === "UC2" ? "b" : "x"]);
    });
    expect(changed).toBe(true);
    const after = await getChannels();
    expect(after.map((c) => [c.id, c.unreadCount])).toEqual([
      ["UC1", 0],
      ["UC2", 1],
      ["UC9", 2],
    ]);
    expect(after[0]).toEqual(before[0]);
    expect(errors).toHaveBeenCalledWith("Error parsing channel:", expect.any(Error));
  });
});

describe.each(LAYOUT_KITS)("change checks, $name layout", (kit) => {
  it.each<[string, string[] | null, string[], boolean]>([
    ["a video the stored record lacks", ["a", "b"], ["a", "c", "b"], true],
    ["only stored videos", ["a", "b", "c"], ["c", "a"], false],
    ["an empty first page", ["a"], [], false],
    ["no stored record", null, ["a"], true],
  ])("%s", async (_name, storedIds, listed, expected) => {
    const clock = new FakeClock();
    const io = (page: Reply) => ({ http: new FakeHttp(clock, () => page).fetch, clock });
    setList("playlists", storedIds ? [stored("P", storedIds)] : []);
    setList("channels", storedIds ? [stored("UC1", storedIds)] : []);
    const playlist = playlistHasNew("P", io(playlistPage("P", listed, kit)));
    expect(await clock.run(playlist)).toBe(expected);
    const channel = channelHasNew("UC1", io(channelPage("UC1", listed, "C", kit)));
    expect(await clock.run(channel)).toBe(expected);
  });
});

describe("change checks", () => {
  it.each<[string, Reply]>([
    ["without page data", { body: sitePage({}) }],
    ["without the first-page layout", { body: sitePage({ data: { contents: {} } }) }],
  ])("fails for a page %s", async (_name, reply) => {
    const clock = new FakeClock();
    const http = new FakeHttp(clock, () => reply);
    await expect(clock.run(channelHasNew("UC1", { http: http.fetch, clock }))).rejects.toThrow();
    await expect(clock.run(playlistHasNew("P", { http: http.fetch, clock }))).rejects.toThrow();
  });
});
