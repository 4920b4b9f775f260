import { BROWSE_REQUEST_CAP } from "./browse";
import { FakeClock } from "@/test/fake-clock";
import { FakeHttp, site, type Reply } from "@/test/fake-http";
import {
  continuationAnswer,
  continuationItem,
  FOREIGN_SECTION_TOKEN,
  innerTubeConfig,
  LAYOUT_KITS,
  LOCKUP_KIT,
  otherLockup,
  playlistFirstPage,
  playlistLockup,
  playlistVideo,
  sitePage,
  videoFixtures,
} from "@/test/site-data";
import { importPlaylist, parsePlaylistFirstPage, PlaylistFetcher } from "./playlist-source";
import { failureMessage, isRefusedBySite } from "./site-failure";
import { isMembersOnly, NO_READABLE_VIDEO } from "./video-entries";

const URL_PL = "https://www.youtube.com/playlist?list=PL1";
const pageWithConfig: Reply = {
  body: sitePage({ config: innerTubeConfig(), data: { unused: true } }),
};

let logs: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  logs = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function runImport(url: string, page: Reply, browse: Reply[] = []) {
  const clock = new FakeClock();
  const http = new FakeHttp(
    clock,
    site(() => page, browse),
  );
  const started = clock.now();
  try {
    const record = await clock.run(importPlaylist(url, { http: http.fetch, clock }));
    return { record, http, clock, started };
  } catch (failure) {
    return { failure, http, clock, started };
  }
}

const hq = (id: string) => `https://i.ytimg.com/vi/${id}/hq.jpg`;

describe.each(LAYOUT_KITS)("importPlaylist with the page configuration, $name layout", (kit) => {
  const { playlistFirstPage, playlistVideo } = kit;
  const fullPage = (prefix: string, token: string | null, count = 100) => [
    ...videoFixtures(prefix, count).map(playlistVideo),
    ...(token ? [continuationItem(token)] : []),
  ];

  it("reads a short playlist with one browse request and no pause", async () => {
    const first = playlistFirstPage({
      headerTitle: "Mix",
      metadataTitle: "Mix",
      entries: [
        playlistVideo({ id: "a", title: "A", length: "1:00", thumbs: ["small", "large"] }),
        playlistVideo({ id: "b", length: null }),
        playlistVideo({ id: "c", length: "" }),
      ],
    });
    const { record, http, clock } = await runImport(URL_PL, pageWithConfig, [{ json: first }]);
    expect(record).toEqual({
      unreadCount: 0,
      id: "PL1",
      title: "Mix",
      lastUpdated: clock.now(),
      items: [
        { id: "a", title: "A", thumbnail: "large", duration: "1:00" },
        { id: "b", title: "Video b", thumbnail: hq("b"), duration: "Live" },
        { id: "c", title: "Video c", thumbnail: hq("c"), duration: "Live" },
      ],
    });
    // Members in name order, as the store writes them, so the store keeps the page's text.
    expect(Object.keys(record!)).toEqual(["id", "items", "lastUpdated", "title", "unreadCount"]);
    expect(Object.keys(record!.items[0])).toEqual(["duration", "id", "thumbnail", "title"]);
    expect(http.requests[0].url).toBe("https://youtube.com/playlist?list=PL1");
    expect(http.browseBodies()).toEqual([
      { context: innerTubeConfig().INNERTUBE_CONTEXT, browseId: "VLPL1" },
    ]);
    expect(clock.pauses).toEqual([0]);
  });

  it("pages with growing pauses up to 500 videos, keeping the page that reaches them", async () => {
    const browse = [
      { json: playlistFirstPage({ headerTitle: "Long", entries: fullPage("p0-", "t1") }) },
      { json: continuationAnswer(fullPage("p1-", "t2")) },
      { json: continuationAnswer(fullPage("p2-", "t3")) },
      { json: continuationAnswer(fullPage("p3-", "t4")) },
      { json: continuationAnswer(fullPage("p4-", "t5", 120)) },
    ];
    const { record, http, clock, started } = await runImport(URL_PL, pageWithConfig, browse);
    expect(record?.items).toHaveLength(520);
    expect(record?.items.at(-1)?.id).toBe("p4-119");
    const sent = http.browseBodies().map((b) => b.continuation ?? b.browseId);
    expect(sent).toEqual(["VLPL1", "t1", "t2", "t3", "t4"]);
    expect(clock.pauses).toEqual([0, 2000, 4000, 8000, 10000]);
    expect(clock.now() - started).toBe(24_000);
  });

  it("drops members-only videos on every page, following a page made only of them", async () => {
    const browse = [
      {
        json: playlistFirstPage({
          headerTitle: "Members",
          entries: [
            playlistVideo({ id: "m0", title: "Secret", membersOnly: true }),
            playlistVideo({ id: "v0" }),
            ...Array(98).fill(playlistVideo({ id: "x", membersOnly: true })),
            continuationItem("t1"),
          ],
        }),
      },
      {
        json: continuationAnswer([
          playlistVideo({ id: "m1", membersOnly: true }),
          continuationItem("t2"),
        ]),
      },
      { json: continuationAnswer([playlistVideo({ id: "v1" })]) },
    ];
    const { record } = await runImport(URL_PL, pageWithConfig, browse);
    expect(record?.items.map((v) => v.id)).toEqual(["v0", "v1"]);
    expect(logs).toHaveBeenCalledWith("Skipping members-only video:", "Secret");
  });

  it("finds the members-only marker also when the answer spells it with escapes", async () => {
    const text = JSON.stringify(
      playlistFirstPage({
        entries: [playlistVideo({ id: "m", membersOnly: true }), playlistVideo({ id: "v" })],
      }),
    ).replace("BADGE_STYLE_TYPE_MEMBERS_ONLY", "BADGE\\u005fSTYLE_TYPE_MEMBERS_\\u004FNLY");
    expect(text).not.toContain("BADGE_STYLE_TYPE_MEMBERS_ONLY");
    const { record } = await runImport(URL_PL, pageWithConfig, [{ body: text }]);
    expect(record?.items.map((v) => v.id)).toEqual(["v"]);
  });

  it("keeps the videos before a broken entry and goes on with that page's token", async () => {
    const broken = playlistVideo({ id: "bad", title: null });
    const noImages = playlistVideo({ id: "bad2", thumbs: [] });
    const browse = [
      {
        json: playlistFirstPage({
          entries: [
            playlistVideo({ id: "v0" }),
            broken,
            playlistVideo({ id: "lost" }),
            ...fullPage("f", "t1", 97),
          ],
        }),
      },
      {
        json: continuationAnswer([
          playlistVideo({ id: "v1" }),
          noImages,
          playlistVideo({ id: "lost2" }),
          continuationItem("t2"),
        ]),
      },
      { json: { unexpected: "layout" } },
      { json: continuationAnswer([playlistVideo({ id: "never" })]) },
    ];
    const { record, http } = await runImport(URL_PL, pageWithConfig, browse);
    expect(record?.items.map((v) => v.id)).toEqual(["v0", "v1"]);
    expect(http.browseBodies()).toHaveLength(3);
    const extractionErrors = errors.mock.calls.filter(([p]) => p === "Error extracting videos:");
    expect(extractionErrors).toHaveLength(3);
  });

  it.each<[string, Reply, string]>([
    [
      "rate limiting",
      { status: 429 },
      "Failed to parse playlist: Rate limit exceeded. Please try again later.",
    ],
    [
      "a browse request that times out",
      { hang: true },
      "Failed to parse playlist: Request timed out",
    ],
    ["a refused request", { fail: "network is down" }, "Failed to parse playlist: network is down"],
    ["an answer of null", { body: "null" }, "Failed to parse playlist: Invalid response format"],
  ])("fails on %s, without falling back on the page data", async (_name, reply, message) => {
    const browse = [{ json: playlistFirstPage({ entries: fullPage("a", "t1") }) }, reply];
    const { failure } = await runImport(URL_PL, pageWithConfig, browse);
    expect(failureMessage(failure)).toBe(message);
    expect(isRefusedBySite(failure)).toBe(reply.status === 429);
    expect(errors).toHaveBeenCalledWith("Error parsing playlist:", expect.anything());
  });

  it.each<[string, Reply]>([
    ["an array", { body: "[]" }],
    ["an object of neither layout", { body: '{"responseContext":{}}' }],
  ])("ends paging on an answer that is %s, keeping the videos before it", async (_name, reply) => {
    const browse = [
      { json: playlistFirstPage({ entries: fullPage("a", "t1") }) },
      reply,
      { json: continuationAnswer([]) },
    ];
    const { record, http } = await runImport(URL_PL, pageWithConfig, browse);
    expect(record?.items).toHaveLength(100);
    expect(http.browseBodies()).toHaveLength(2);
  });

  it("stops when the site hands back a token it already sent", async () => {
    const loop = { json: continuationAnswer([playlistVideo({ id: "v" }), continuationItem("t1")]) };
    const first = { json: playlistFirstPage({ entries: fullPage("a", "t1") }) };
    const browse = [first, loop, loop, loop];
    const { record, http } = await runImport(URL_PL, pageWithConfig, browse);
    expect(http.browseBodies()).toHaveLength(2);
    expect(record?.items).toHaveLength(101);
  });

  it("stops after the request cap when the site keeps continuing", async () => {
    const endless = Array.from({ length: 40 }, (_, i) => ({
      json: continuationAnswer([continuationItem(`t${i + 2}`)]),
    }));
    const browse = [{ json: playlistFirstPage({ entries: fullPage("a", "t1") }) }, ...endless];
    const { record, http } = await runImport(URL_PL, pageWithConfig, browse);
    expect(http.browseBodies()).toHaveLength(BROWSE_REQUEST_CAP);
    expect(record?.items).toHaveLength(100);
  });
});

describe("importPlaylist titles", () => {
  it.each<[string, Parameters<typeof playlistFirstPage>[0], unknown[], string]>([
    [
      "the header's runs",
      { headerTitle: "Runs", headerSimpleTitle: "Simple", metadataTitle: "Meta", entries: [] },
      [],
      "Runs",
    ],
    [
      "the header's simple text",
      { headerTitle: "", headerSimpleTitle: "Simple", metadataTitle: "Meta", entries: [] },
      [],
      "Simple",
    ],
    [
      "the metadata of a later page",
      { entries: [...videoFixtures("a", 100).map(playlistVideo), continuationItem("t1")] },
      ["Later"],
      "Later",
    ],
    ["nothing", { entries: [] }, [], ""],
  ])("takes the title from %s", async (_name, first, laterTitles, title) => {
    const browse = [
      { json: playlistFirstPage(first) },
      ...laterTitles.map((t) => ({ json: continuationAnswer([], t as string) })),
    ];
    const { record } = await runImport(URL_PL, pageWithConfig, browse);
    expect(record?.title).toBe(title);
  });

  it("takes a lockup page's title from its metadata, not from the page header", async () => {
    const first = LOCKUP_KIT.playlistFirstPage({
      headerTitle: "Header",
      metadataTitle: "Meta",
      entries: [playlistLockup({ id: "v" })],
    });
    const { record } = await runImport(URL_PL, pageWithConfig, [{ json: first }]);
    expect(record?.title).toBe("Meta");
  });
});

describe.each(LAYOUT_KITS)("importPlaylist without the page configuration, $name layout", (kit) => {
  const { playlistFirstPage, playlistVideo } = kit;

  it("takes the first page of the page data, with each video's first image", async () => {
    const data = playlistFirstPage({
      metadataTitle: "From data",
      entries: [
        playlistVideo({ id: "a", thumbs: ["first", "last"] }),
        playlistVideo({ id: "m", membersOnly: true }),
        continuationItem("t1"),
      ],
    });
    const { record, http } = await runImport(URL_PL, { body: sitePage({ data }) });
    expect(record).toMatchObject({ id: "PL1", title: "From data", unreadCount: 0 });
    expect(Object.keys(record!)).toEqual(["id", "items", "lastUpdated", "title", "unreadCount"]);
    expect(record?.items).toEqual([
      { id: "a", title: "Video a", thumbnail: "first", duration: "4:20" },
    ]);
    expect(http.requests).toHaveLength(1);
  });
});

describe("importPlaylist without the page configuration", () => {
  it.each<[string, string, RegExp | string]>([
    ["neither page data nor configuration", sitePage({}), "Failed to parse playlist"],
    ["an empty page", "", "Failed to parse playlist"],
    ["a JSON answer instead of a page", '{"ytInitialData": {}}', "Failed to parse playlist"],
    ["page data of null", sitePage({ data: null }), "Failed to parse playlist"],
    ["page data without the title", sitePage({ data: playlistFirstPage({ entries: [] }) }), /./],
    [
      "page data without the list",
      sitePage({ data: { metadata: { playlistMetadataRenderer: { title: "T" } } } }),
      /./,
    ],
    [
      "a bad setter call",
      sitePage({ scripts: ['ytcfg.set("INNERTUBE_API_KEY")'] }),
      "Invalid arguments. Use set(object) or set(key, value)",
    ],
  ])("fails on %s", async (_name, body, message) => {
    const { failure, http } = await runImport(URL_PL, { body });
    expect(failure).toBeInstanceOf(Error);
    expect(failureMessage(failure)).toMatch(message);
    expect(http.browseBodies()).toHaveLength(0);
  });
});

describe("importPlaylist URLs", () => {
  it.each([
    ["https://www.youtube.com/playlist?list=PL1", "https://youtube.com/playlist?list=PL1"],
    ["https://m.youtube.com/watch?v=x&list=PL1&index=3", "https://youtube.com/playlist?list=PL1"],
    ["https://example.com/anything?list=PL1", "https://youtube.com/playlist?list=PL1"],
    [
      "https://www.youtube.com/playlist?list=a%26b%23c",
      "https://youtube.com/playlist?list=a%26b%23c",
    ],
  ])("%s reads %s", async (url, page) => {
    const { http } = await runImport(url, { status: 404, statusText: "Not Found" });
    expect(http.requests.map((r) => r.url)).toEqual([page]);
  });

  it.each([
    ["https://www.youtube.com/watch?v=x", "Invalid YouTube playlist URL"],
    ["https://www.youtube.com/playlist?list=", "Invalid YouTube playlist URL"],
    ["youtube.com/playlist?list=PL1", /./],
  ])("refuses %s before any request", async (url, message) => {
    const { failure, http } = await runImport(url, pageWithConfig);
    expect(failureMessage(failure)).toMatch(message);
    expect(http.requests).toHaveLength(0);
  });

  it("sends the decoded id as the browse id", async () => {
    const url = "https://www.youtube.com/playlist?list=a%26b";
    const { http } = await runImport(url, pageWithConfig, [
      { json: playlistFirstPage({ entries: [] }) },
    ]);
    expect(http.browseBodies()[0].browseId).toBe("VLa&b");
  });
});

describe("PlaylistFetcher.getPlaylistIdFromUrl", () => {
  const fetcher = new PlaylistFetcher(innerTubeConfig());
  it.each([
    ["https://www.youtube.com/playlist?list=PL9", "PL9"],
    ["https://music.youtube.com/playlist?list=PL9&si=x", "PL9"],
  ])("reads %s", (url, id) => {
    expect(fetcher.getPlaylistIdFromUrl(url)).toBe(id);
  });

  it.each([
    ["https://example.com/playlist?list=PL9", "Invalid URL format: Not a YouTube URL"],
    ["https://www.youtube.com/playlist", "Invalid URL format: Invalid playlist URL"],
    ["not a url", /^Invalid URL format: ./],
  ])("refuses %s", (url, message) => {
    expect(() => fetcher.getPlaylistIdFromUrl(url)).toThrow(message);
  });
});

describe("parsePlaylistFirstPage", () => {
  it("fails when a step of the path is missing", () => {
    type Layout = { contents: { twoColumnBrowseResultsRenderer: { tabs: unknown[] } } };
    const data = playlistFirstPage({ entries: [] }) as Layout;
    data.contents.twoColumnBrowseResultsRenderer.tabs = [];
    expect(() => parsePlaylistFirstPage(data)).toThrow(/has no list at contents\./);
    expect(() => parsePlaylistFirstPage({})).toThrow(/has no list at/);
  });

  it.each(LAYOUT_KITS)("fails the whole page on one broken video, $name layout", (kit) => {
    const broken = kit.playlistVideo({ id: "b", thumbs: [] });
    const data = kit.playlistFirstPage({ entries: [kit.playlistVideo({ id: "a" }), broken] });
    expect(() => parsePlaylistFirstPage(data)).toThrow(
      "The site's image of a video entry has no url",
    );
  });
});

describe("importPlaylist across layouts", () => {
  const ids = (record?: { items: { id: string }[] }) => record?.items.map((v) => v.id);

  it("reads a playlist whose pages and lists mix the layouts", async () => {
    const browse = [
      {
        json: playlistFirstPage({
          entries: [
            playlistVideo({ id: "r0" }),
            playlistLockup({ id: "l0" }),
            otherLockup("PLother"),
            ...videoFixtures("f", 97).map(playlistLockup),
            continuationItem("t1"),
          ],
        }),
      },
      { json: continuationAnswer([playlistLockup({ id: "l1" }), playlistVideo({ id: "r1" })]) },
    ];
    const { record, http } = await runImport(URL_PL, pageWithConfig, browse);
    expect(ids(record)?.slice(0, 2)).toEqual(["r0", "l0"]);
    expect(ids(record)?.slice(-2)).toEqual(["l1", "r1"]);
    expect(record?.items).toHaveLength(101);
    expect(http.browseBodies().map((b) => b.continuation ?? b.browseId)).toEqual(["VLPL1", "t1"]);
  });

  it("follows the list's own continuation, not that of the section after it", async () => {
    const first = LOCKUP_KIT.playlistFirstPage({
      entries: [playlistLockup({ id: "a" }), continuationItem("t1")],
    });
    const browse = [{ json: first }, { json: continuationAnswer([playlistLockup({ id: "b" })]) }];
    const { record, http } = await runImport(URL_PL, pageWithConfig, browse);
    expect(ids(record)).toEqual(["a", "b"]);
    const sent = http.browseBodies().map((b) => b.continuation);
    expect(sent).toEqual([undefined, "t1"]);
    expect(sent).not.toContain(FOREIGN_SECTION_TOKEN);
  });

  const unknownEntry = { shortsLockupViewModel: { entityId: "x" } };
  it.each<[string, unknown[], Reply[]]>([
    ["entries of an unknown kind", [unknownEntry, otherLockup("PL2")], []],
    ["only broken entries", [playlistLockup({ id: "b", title: null })], []],
    [
      "a first page without entries, then answers of an unknown layout",
      [continuationItem("t1")],
      [{ json: { contents: { somethingNew: {} } } }],
    ],
  ])("fails an import of %s instead of storing no videos", async (_name, entries, more) => {
    const browse = [{ json: LOCKUP_KIT.playlistFirstPage({ entries }) }, ...more];
    const { failure } = await runImport(URL_PL, pageWithConfig, browse);
    expect(failureMessage(failure)).toBe(`Failed to parse playlist: ${NO_READABLE_VIDEO}`);
    expect(failure).toBeInstanceOf(Error);
  });

  it("fails a first page of page data whose entries are all of an unknown kind", async () => {
    const entries = [unknownEntry, otherLockup("PL2")];
    const data = LOCKUP_KIT.playlistFirstPage({ metadataTitle: "T", entries });
    const { failure } = await runImport(URL_PL, { body: sitePage({ data }) });
    expect(failureMessage(failure)).toBe(NO_READABLE_VIDEO);
  });

  it.each<[string, unknown[]]>([
    ["no entries at all", []],
    ["only members-only videos", [playlistLockup({ id: "m", membersOnly: true })]],
  ])("stores an empty playlist of %s", async (_name, entries) => {
    const browse = [{ json: LOCKUP_KIT.playlistFirstPage({ entries }) }];
    const { record } = await runImport(URL_PL, pageWithConfig, browse);
    expect(record?.items).toEqual([]);
  });
});

describe("isMembersOnly", () => {
  // It must find exactly what a search of the value's JSON text finds.
  it.each<[string, unknown]>([
    ["a badge deep inside", playlistVideo({ id: "m", membersOnly: true })],
    ["an ordinary video", playlistVideo({ id: "v" })],
    ["the marker as a key", { a: [{ BADGE_STYLE_TYPE_MEMBERS_ONLY: 1 }] }],
    ["the marker inside a longer text", { label: "x BADGE_STYLE_TYPE_MEMBERS_ONLY_V2 y" }],
    ["the marker split over two strings", { a: "BADGE_STYLE_TYPE_", b: "MEMBERS_ONLY" }],
    ["a bare string", "BADGE_STYLE_TYPE_MEMBERS_ONLY"],
    ["null and numbers", [null, 1, true]],
  ])("%s", (_name, value) => {
    const inText = JSON.stringify(value).includes("BADGE_STYLE_TYPE_MEMBERS_ONLY");
    expect(isMembersOnly(value)).toBe(inText);
  });
});
