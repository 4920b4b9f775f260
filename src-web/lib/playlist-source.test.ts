import { BROWSE_REQUEST_CAP } from "./browse";
import { FakeClock } from "./fixtures/fake-clock";
import { FakeHttp, site, type Reply } from "./fixtures/fake-http";
import {
  continuationAnswer,
  continuationItem,
  innerTubeConfig,
  playlistFirstPage,
  playlistVideo,
  sitePage,
  videoFixtures,
} from "./fixtures/site-data";
import {
  importPlaylist,
  isMembersOnly,
  parsePlaylistFirstPage,
  PlaylistFetcher,
} from "./playlist-source";
import { failureMessage, isRateLimited } from "./site-failure";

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
  const http = new FakeHttp(clock, site(() => page, browse));
  const started = clock.now();
  try {
    const record = await clock.run(importPlaylist(url, { http: http.fetch, clock }));
    return { record, http, clock, started };
  } catch (failure) {
    return { failure, http, clock, started };
  }
}

const hq = (id: string) => `https://i.ytimg.com/vi/${id}/hq.jpg`;

const fullPage = (prefix: string, token: string | null, count = 100) => [
  ...videoFixtures(prefix, count).map(playlistVideo),
  ...(token ? [continuationItem(token)] : []),
];

describe("importPlaylist with the page configuration", () => {
  it("reads a short playlist with one browse request and no pause", async () => {
    const first = playlistFirstPage({
      headerTitle: "Mix",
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
    const broken = playlistVideo({ id: "bad" });
    delete (broken.playlistVideoRenderer.title as { runs?: unknown }).runs;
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
      { entries: [continuationItem("t1")].concat(Array(100).fill({})).reverse() },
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
    expect(isRateLimited(failure)).toBe(reply.status === 429);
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

describe("importPlaylist without the page configuration", () => {
  it("takes the first page of the page data, with each video's first image", async () => {
    const data = {
      ...playlistFirstPage({
        entries: [
          playlistVideo({ id: "a", thumbs: ["first", "last"] }),
          playlistVideo({ id: "m", membersOnly: true }),
          continuationItem("t1"),
        ],
      }),
      metadata: { playlistMetadataRenderer: { title: "From data" } },
    };
    const { record, http } = await runImport(URL_PL, { body: sitePage({ data }) });
    expect(record).toMatchObject({ id: "PL1", title: "From data", unreadCount: 0 });
    expect(record?.items).toEqual([
      { id: "a", title: "Video a", thumbnail: "first", duration: "4:20" },
    ]);
    expect(http.requests).toHaveLength(1);
  });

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
    expect(() => parsePlaylistFirstPage(data)).toThrow();
    expect(() => parsePlaylistFirstPage({})).toThrow();
  });

  it("fails the whole page on one broken video", () => {
    const broken = playlistVideo({ id: "b", thumbs: [] });
    const data = playlistFirstPage({ entries: [playlistVideo({ id: "a" }), broken] });
    expect(() => parsePlaylistFirstPage(data)).toThrow();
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
