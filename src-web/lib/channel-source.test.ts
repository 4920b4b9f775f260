import { BROWSE_REQUEST_CAP } from "./browse";
import { importChannel, normaliseChannelUrl } from "./channel-source";
import { FakeClock } from "@/test/fake-clock";
import { FakeHttp, site, type Reply } from "@/test/fake-http";
import {
  channelLockup,
  channelPageData,
  channelTab,
  channelVideo,
  continuationAnswer,
  continuationItem,
  innerTubeConfig,
  LAYOUT_KITS,
  RENDERER_KIT,
  searchTab,
  sitePage,
  videoFixtures,
  type LayoutKit,
} from "@/test/site-data";
import { failureMessage, isRefusedBySite } from "./site-failure";
import { NO_READABLE_VIDEO } from "./video-entries";

const CHANNEL = "https://www.youtube.com/@someone";

let logs: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  logs = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function channelPageOf(
  entries: unknown[],
  config = true,
  shape: { id?: string; title?: string; tabs?: unknown[] } = {},
  kit: LayoutKit = RENDERER_KIT,
): Reply {
  const data = kit.channelPageData({ id: "UC1", title: "Someone", ...shape, entries });
  return { body: sitePage({ data, config: config ? innerTubeConfig() : undefined }) };
}

async function runImport(url: string, page: Reply, browse: Reply[] = []) {
  const clock = new FakeClock();
  const http = new FakeHttp(
    clock,
    site(() => page, browse),
  );
  const started = clock.now();
  try {
    const record = await clock.run(importChannel(url, { http: http.fetch, clock }));
    return { record, http, clock, started };
  } catch (failure) {
    return { failure, http, clock, started };
  }
}

describe("normaliseChannelUrl", () => {
  it.each([
    [`${CHANNEL}/featured/`, `${CHANNEL}/videos`],
    [`${CHANNEL}/videos/`, `${CHANNEL}/videos`],
    [`${CHANNEL}//`, `${CHANNEL}//videos`],
    [`${CHANNEL}/videosandmore`, `${CHANNEL}/videosandmore`],
    ["https://www.youtube.com/channel/UC1", "https://www.youtube.com/channel/UC1/videos"],
    // a pasted share link keeps its query, and the path still gets its tab
    [`${CHANNEL}?si=AbC`, `${CHANNEL}/videos?si=AbC`],
    [`${CHANNEL}/featured?si=AbC#top`, `${CHANNEL}/videos?si=AbC#top`],
    [`${CHANNEL}?next=/videos`, `${CHANNEL}/videos?next=/videos`],
    // not an absolute URL: handled as text
    ["youtube.com/@someone/", "youtube.com/@someone/videos"],
    ["@someone/featured", "@someone/videos"],
  ])("%s -> %s", (text, url) => {
    expect(normaliseChannelUrl(text)).toBe(url);
  });
});

describe.each(LAYOUT_KITS)("importChannel, $name layout", (kit) => {
  const { channelVideo } = kit;
  const channelPage = (entries: unknown[], config = true, shape: { id?: string } = {}) =>
    channelPageOf(entries, config, shape, kit);
  const browsePage = (prefix: string, count: number, token: string | null) => ({
    json: continuationAnswer([
      ...videoFixtures(prefix, count).map(channelVideo),
      ...(token ? [continuationItem(token)] : []),
    ]),
  });

  it("takes id, title and first page from the page data, then 170 browse videos", async () => {
    const first = [
      channelVideo({ id: "f0", thumbs: ["first", "last"] }),
      channelVideo({ id: "fm", membersOnly: true }),
      channelVideo({ id: "f1", length: null }),
      continuationItem("t1"),
    ];
    const browse = [1, 2, 3, 4, 5, 6].map((n) => browsePage(`b${n}-`, 30, `t${n + 1}`));
    const { record, http, clock, started } = await runImport(
      `${CHANNEL}/`,
      channelPage(first),
      browse,
    );

    expect(record).toMatchObject({
      id: "UC1",
      title: "Someone",
      unreadCount: 0,
      lastUpdated: started,
    });
    expect(record?.items.slice(0, 2)).toEqual([
      { id: "f0", title: "Video f0", thumbnail: "first", duration: "4:20" },
      {
        id: "f1",
        title: "Video f1",
        thumbnail: "https://i.ytimg.com/vi/f1/default.jpg",
        duration: "Live",
      },
    ]);
    // Members in name order, as the store writes them, so the store keeps the page's text.
    expect(Object.keys(record!)).toEqual(["id", "items", "lastUpdated", "title", "unreadCount"]);
    expect(Object.keys(record!.items[2])).toEqual(["duration", "id", "thumbnail", "title"]);
    expect(record?.items).toHaveLength(2 + 170);
    expect(record?.items.at(-1)?.id).toBe("b6-19");
    expect(record?.items[2].thumbnail).toBe("https://i.ytimg.com/vi/b1-0/hq.jpg");
    expect(http.requests[0].url).toBe(`${CHANNEL}/videos`);
    expect(http.browseBodies()).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => ({
        context: innerTubeConfig().INNERTUBE_CONTEXT,
        continuation: `t${n}`,
      })),
    );
    expect(clock.pauses).toEqual([1000, 2000, 4000, 8000, 10000, 10000]);
    expect(logs).not.toHaveBeenCalled();
  });

  it.each<[string, Reply]>([
    ["the list ends with a video", channelPage([channelVideo({ id: "only" })])],
    [
      "the page has no configuration",
      channelPage([channelVideo({ id: "only" }), continuationItem("t1")], false),
    ],
    ["the token is empty", channelPage([channelVideo({ id: "only" }), continuationItem("")])],
  ])("reads the first page only when %s", async (_name, page) => {
    const { record, http } = await runImport(CHANNEL, page);
    expect(record?.items.map((v) => v.id)).toEqual(["only"]);
    expect(http.requests).toHaveLength(1);
  });

  it("reads what browse pages offer and goes on past their broken entries", async () => {
    const noRenderer = { richItemRenderer: { content: { reelItemRenderer: {} } } };
    const browse = [
      {
        json: continuationAnswer([
          channelVideo({ id: "b0" }),
          channelVideo({ id: "m", title: "Paid", membersOnly: true }),
          noRenderer,
          channelVideo({ id: "lost" }),
          continuationItem("t2"),
        ]),
      },
      { json: { onResponseReceivedActions: [{ appendContinuationItemsAction: {} }] } },
    ];
    const page = channelPage([channelVideo({ id: "f" }), continuationItem("t1")]);
    const { record, http } = await runImport(CHANNEL, page, browse);
    expect(record?.items.map((v) => v.id)).toEqual(["f", "b0"]);
    expect(http.browseBodies()).toHaveLength(2);
    expect(logs).toHaveBeenCalledWith("Skipping members-only video:", "Paid");
    expect(errors.mock.calls.map(([prefix]) => prefix)).toEqual(["Error extracting videos:"]);
  });

  it("ends paging on a browse page that ends with a video", async () => {
    const browse = [browsePage("b", 3, null), browsePage("x", 3, "t3")];
    const page = channelPage([continuationItem("t1")]);
    const { record, http } = await runImport(CHANNEL, page, browse);
    expect(record?.items).toHaveLength(3);
    expect(http.browseBodies()).toHaveLength(1);
  });

  it.each<[string, Reply[], number]>([
    [
      "a repeated token",
      [browsePage("a", 1, "t2"), browsePage("b", 1, "t1"), browsePage("c", 1, "t9")],
      2,
    ],
    [
      "a site that never stops continuing",
      Array.from({ length: 30 }, (_, i) => browsePage(`p${i}`, 0, `t${i + 2}`)),
      BROWSE_REQUEST_CAP,
    ],
  ])("stops paging on %s", async (_name, browse, requests) => {
    const page = channelPage([continuationItem("t1")]);
    const { record, http } = await runImport(CHANNEL, page, browse);
    expect(http.browseBodies()).toHaveLength(requests);
    expect(record).toBeDefined();
  });

  it.each<[string, Reply, Reply[], string | RegExp]>([
    [
      "a page read refused",
      { status: 404, statusText: "Not Found" },
      [],
      "Failed to fetch playlist page: Not Found",
    ],
    [
      "a page without page data",
      { body: sitePage({ config: innerTubeConfig() }) },
      [],
      "Failed to parse channel",
    ],
    ["an empty first-page list", channelPage([]), [], /./],
    ["a first page without the metadata", { body: sitePage({ data: { contents: {} } }) }, [], /./],
    [
      "a first-page entry without its video",
      channelPage([{ richItemRenderer: { content: {} } }]),
      [],
      /./,
    ],
    [
      "a first-page video without images",
      channelPage([channelVideo({ id: "x", thumbs: [] })]),
      [],
      /./,
    ],
    [
      "rate limiting while paging",
      channelPage([continuationItem("t1")]),
      [{ status: 429 }],
      "Failed to parse channel: Rate limit exceeded. Please try again later.",
    ],
    [
      "another status while paging",
      channelPage([continuationItem("t1")]),
      [browsePage("a", 2, "t2"), { status: 500 }],
      "Failed to parse channel: HTTP error! status: 500",
    ],
    [
      "a refused browse request",
      channelPage([continuationItem("t1")]),
      [{ fail: "TLS failure" }],
      "Failed to parse channel: TLS failure",
    ],
  ])("fails on %s", async (_name, page, browse, message) => {
    const { failure, record } = await runImport(CHANNEL, page, browse);
    expect(record).toBeUndefined();
    expect(failureMessage(failure)).toMatch(message);
    expect(isRefusedBySite(failure)).toBe(browse.some((r) => r.status === 429));
  });

  it("logs a paging failure once, with its own prefix", async () => {
    await runImport(CHANNEL, channelPage([continuationItem("t1")]), [{ status: 503 }]);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors).toHaveBeenCalledWith("Error parsing channel:", expect.any(Error));
  });

  it("refuses a page without a channel id: nobody could store its record", async () => {
    const page = channelPage([channelVideo({ id: "v" })], true, { id: "" });
    const { failure } = await runImport(CHANNEL, page);
    expect(failure).toBeInstanceOf(Error);
  });
});

describe("importChannel: the videos tab", () => {
  const grid = [channelLockup({ id: "v" })];
  const wrong = [channelLockup({ id: "wrong" })];
  it.each<[string, unknown[]]>([
    [
      "the selected tab, wherever it stands",
      [channelTab({ title: "Videos", selected: true, entries: grid }), searchTab()],
    ],
    [
      "else the tab that links to the videos",
      [
        channelTab({ title: "Home", selected: false, url: "/@someone/featured" }),
        channelTab({ title: "Shorts", url: "/@someone/shorts", entries: wrong }),
        channelTab({ title: "Videos", url: "/@someone/videos", entries: grid }),
      ],
    ],
    [
      "else the second tab",
      [channelTab({ title: "Home" }), channelTab({ title: "Videos", entries: grid })],
    ],
  ])("is %s", async (_name, tabs) => {
    const data = channelPageData({ id: "UC1", entries: [], tabs });
    const { record } = await runImport(CHANNEL, { body: sitePage({ data }) });
    expect(record?.items.map((v) => v.id)).toEqual(["v"]);
  });

  it("fails with the path it missed when the chosen tab has no video grid", async () => {
    const tabs = [channelTab({ title: "Videos", selected: true }), searchTab()];
    const data = channelPageData({ entries: [], tabs });
    const { failure } = await runImport(CHANNEL, { body: sitePage({ data }) });
    expect(failureMessage(failure)).toBe(
      "The site's channel page's videos tab has no tabRenderer.content.richGridRenderer.contents",
    );
  });
});

describe("importChannel: entries that give no video", () => {
  const unknown = { richItemRenderer: { content: { shortsLockupViewModel: {} } } };
  const otherContent = { adSlotRenderer: {} };

  it("fails a first page whose entries are all of an unknown kind", async () => {
    const { failure } = await runImport(
      CHANNEL,
      channelPageOf([otherContent, continuationItem("")]),
    );
    expect(failureMessage(failure)).toBe(NO_READABLE_VIDEO);
  });

  it("fails a channel whose pages gave no video at all", async () => {
    const page = channelPageOf([
      channelVideo({ id: "m", membersOnly: true }),
      continuationItem("t1"),
    ]);
    const browse = [{ json: continuationAnswer([unknown]) }];
    const { failure } = await runImport(CHANNEL, page, browse);
    expect(failureMessage(failure)).toBe(`Failed to parse channel: ${NO_READABLE_VIDEO}`);
  });

  it("keeps a channel whose first page had videos when a browse page gives none", async () => {
    const page = channelPageOf([channelVideo({ id: "v" }), continuationItem("t1")]);
    const browse = [{ json: continuationAnswer([otherContent]) }];
    const { record } = await runImport(CHANNEL, page, browse);
    expect(record?.items.map((v) => v.id)).toEqual(["v"]);
  });
});
