// Builders for the video site's pages and JSON answers, shaped like the site's own.

export interface VideoFixture {
  id: string;
  /** The title; null leaves it out. */
  title?: string | null;
  /** The length text; null leaves it out, "" sends it empty. */
  length?: string | null;
  thumbs?: string[];
  membersOnly?: boolean;
  /** Members put into the video's object, such as bulk for pages of realistic size. */
  extra?: Record<string, unknown>;
}

export function videoFixtures(
  prefix: string,
  count: number,
  extra: Partial<VideoFixture> = {},
): VideoFixture[] {
  return Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}`, ...extra }));
}

const thumbsOf = (shape: VideoFixture) =>
  shape.thumbs ?? [
    `https://i.ytimg.com/vi/${shape.id}/default.jpg`,
    `https://i.ytimg.com/vi/${shape.id}/hq.jpg`,
  ];
const titleOf = (shape: VideoFixture) =>
  shape.title === undefined ? `Video ${shape.id}` : shape.title;
const lengthOf = (shape: VideoFixture) => (shape.length === undefined ? "4:20" : shape.length);

// A video object of the renderer layout.
function renderer(shape: VideoFixture): Record<string, unknown> {
  const title = titleOf(shape);
  const r: Record<string, unknown> = {
    videoId: shape.id,
    thumbnail: {
      thumbnails: thumbsOf(shape).map((url, i) => ({
        url,
        width: 120 * (i + 1),
        height: 90 * (i + 1),
      })),
    },
    title:
      title === null
        ? { accessibility: {} }
        : { runs: [{ text: title }], accessibility: { accessibilityData: { label: title } } },
    navigationEndpoint: { watchEndpoint: { videoId: shape.id, params: "wAEB" } },
  };
  const length = lengthOf(shape);
  if (length !== null) {
    r.lengthText = { simpleText: length, accessibility: { accessibilityData: { label: length } } };
  }
  if (shape.membersOnly) {
    r.badges = [
      { metadataBadgeRenderer: { style: "BADGE_STYLE_TYPE_MEMBERS_ONLY", label: "Members only" } },
    ];
  }
  return { ...r, ...shape.extra };
}

// A video object of the lockup layout; `contentType` other than a video's for other content.
function lockup(shape: VideoFixture, contentType = "LOCKUP_CONTENT_TYPE_VIDEO") {
  const title = titleOf(shape);
  const length = lengthOf(shape);
  const overlays: unknown[] = [{ thumbnailHoverOverlayToggleActionsViewModel: { buttons: [] } }];
  if (length !== null) {
    overlays.push({
      thumbnailBottomOverlayViewModel: {
        progressBar: { thumbnailOverlayProgressBarViewModel: { startPercent: 0 } },
        badges: [
          {
            thumbnailBadgeViewModel: {
              text: length,
              badgeStyle: "THUMBNAIL_OVERLAY_BADGE_STYLE_DEFAULT",
            },
          },
        ],
      },
    });
  }
  const rows: unknown[] = [{ metadataParts: [{ text: { content: "1.2K views" } }] }];
  if (shape.membersOnly) {
    rows.push({
      badges: [
        {
          badgeViewModel: {
            badgeText: "Members only",
            badgeStyle: "BADGE_STYLE_TYPE_MEMBERS_ONLY",
          },
        },
      ],
    });
  }
  return {
    contentImage: {
      thumbnailViewModel: {
        image: {
          sources: thumbsOf(shape).map((url, i) => ({
            url,
            width: 168 * (i + 1),
            height: 94 * (i + 1),
          })),
        },
        overlays,
      },
    },
    metadata: {
      lockupMetadataViewModel: {
        ...(title === null ? {} : { title: { content: title } }),
        metadata: { contentMetadataViewModel: { metadataRows: rows } },
      },
    },
    contentId: shape.id,
    contentType,
    rendererContext: {
      commandContext: { onTap: { innertubeCommand: { watchEndpoint: { videoId: shape.id } } } },
    },
    ...shape.extra,
  };
}

export const playlistVideo = (shape: VideoFixture) => ({ playlistVideoRenderer: renderer(shape) });
export const channelVideo = (shape: VideoFixture) => ({
  richItemRenderer: { content: { videoRenderer: renderer(shape) } },
});
export const playlistLockup = (shape: VideoFixture) => ({ lockupViewModel: lockup(shape) });
export const channelLockup = (shape: VideoFixture) => ({
  richItemRenderer: { content: { lockupViewModel: lockup(shape) } },
});
/** A lockup of something other than a video (a playlist, a short). */
export const otherLockup = (id: string) => ({
  lockupViewModel: lockup({ id }, "LOCKUP_CONTENT_TYPE_PLAYLIST"),
});

export const continuationItem = (token: string) => ({
  continuationItemRenderer: {
    trigger: "CONTINUATION_TRIGGER_ON_ITEM_SHOWN",
    continuationEndpoint: {
      continuationCommand: { token, request: "CONTINUATION_REQUEST_TYPE_BROWSE" },
    },
  },
});

export interface PlaylistPageFixture {
  entries: unknown[];
  headerTitle?: string;
  headerSimpleTitle?: string;
  metadataTitle?: string;
}

// A playlist page's first tab, around the contents of its first section.
function playlistTabs(sections: unknown[]) {
  return {
    twoColumnBrowseResultsRenderer: {
      tabs: [
        {
          tabRenderer: {
            selected: true,
            content: { sectionListRenderer: { contents: sections } },
          },
        },
      ],
    },
  };
}

function withTitles(data: Record<string, unknown>, shape: PlaylistPageFixture) {
  if (shape.metadataTitle !== undefined) {
    data.metadata = { playlistMetadataRenderer: { title: shape.metadataTitle } };
  }
  return data;
}

/**
 * A playlist page's data in the renderer layout, which is also the layout of a first-page
 * browse answer.
 */
export function playlistFirstPage(shape: PlaylistPageFixture): Record<string, unknown> {
  const section = {
    itemSectionRenderer: { contents: [{ playlistVideoListRenderer: { contents: shape.entries } }] },
  };
  const data: Record<string, unknown> = { contents: playlistTabs([section]) };
  if (shape.headerTitle !== undefined || shape.headerSimpleTitle !== undefined) {
    const title: Record<string, unknown> = {};
    if (shape.headerTitle !== undefined) title.runs = [{ text: shape.headerTitle }];
    if (shape.headerSimpleTitle !== undefined) title.simpleText = shape.headerSimpleTitle;
    data.header = { playlistHeaderRenderer: { title } };
  }
  return withTitles(data, shape);
}

/** The section after a lockup playlist's own list, with a continuation that is not the list's. */
export const FOREIGN_SECTION_TOKEN = "token-of-another-section";

/**
 * A playlist page's data in the lockup layout: the section's entries are the list, and a second
 * section follows with a continuation of its own. Its header names no title the reader takes.
 */
export function playlistLockupFirstPage(shape: PlaylistPageFixture): Record<string, unknown> {
  const sections = [
    { itemSectionRenderer: { contents: shape.entries } },
    continuationItem(FOREIGN_SECTION_TOKEN),
  ];
  const data: Record<string, unknown> = { contents: playlistTabs(sections) };
  if (shape.headerTitle !== undefined) {
    data.header = { pageHeaderRenderer: { pageTitle: shape.headerTitle } };
  }
  return withTitles(data, shape);
}

/** A browse answer in the continuation layout. */
export function continuationAnswer(
  entries: unknown[],
  metadataTitle?: string,
): Record<string, unknown> {
  const answer: Record<string, unknown> = {
    responseContext: { visitorData: "CgtWaXNpdG9y" },
    onResponseReceivedActions: [
      { appendContinuationItemsAction: { continuationItems: entries, targetId: "browse-feed" } },
    ],
  };
  if (metadataTitle !== undefined) {
    answer.metadata = { playlistMetadataRenderer: { title: metadataTitle } };
  }
  return answer;
}

export interface ChannelTabFixture {
  title: string;
  selected?: boolean;
  /** The URL of the tab's endpoint. */
  url?: string;
  /** The tab's video grid; left out when absent. */
  entries?: unknown[];
}

export function channelTab(shape: ChannelTabFixture): Record<string, unknown> {
  const tab: Record<string, unknown> = { title: shape.title };
  if (shape.url !== undefined) {
    tab.endpoint = {
      commandMetadata: {
        webCommandMetadata: { url: shape.url, webPageType: "WEB_PAGE_TYPE_CHANNEL" },
      },
      browseEndpoint: { browseId: "UCchannel", params: "EgZ2aWRlb3PyBgQKAjoA" },
    };
  }
  if (shape.selected !== undefined) tab.selected = shape.selected;
  tab.content =
    shape.entries === undefined
      ? { sectionListRenderer: { contents: [] } }
      : { richGridRenderer: { contents: shape.entries } };
  return { tabRenderer: tab };
}

/** The search box that a channel page lists among its tabs. */
export const searchTab = () => ({
  expandableTabRenderer: {
    endpoint: { browseEndpoint: { params: "EgZzZWFyY2g" } },
    title: "Search",
  },
});

export interface ChannelPageFixture {
  id?: string;
  title?: string;
  entries: unknown[];
  /** The page's tabs, in place of a Home tab followed by the selected Videos tab. */
  tabs?: unknown[];
}

export function channelPageData(shape: ChannelPageFixture): Record<string, unknown> {
  const tabs = shape.tabs ?? [
    channelTab({ title: "Home", url: "/@someone" }),
    channelTab({
      title: "Videos",
      selected: true,
      url: "/@someone/videos",
      entries: shape.entries,
    }),
  ];
  return {
    contents: { twoColumnBrowseResultsRenderer: { tabs } },
    metadata: {
      channelMetadataRenderer: {
        externalId: shape.id ?? "UCchannel",
        title: shape.title ?? "A Channel",
      },
    },
  };
}

/** A channel without a Home tab: the selected Videos tab first, then the search box. */
export function channelPageWithoutHome(shape: ChannelPageFixture): Record<string, unknown> {
  const videos = channelTab({
    title: "Videos",
    selected: true,
    url: "/@someone/videos",
    entries: shape.entries,
  });
  return channelPageData({ ...shape, tabs: [videos, searchTab()] });
}

/** The builders of one layout of the site's video lists, for tables that run over both. */
export interface LayoutKit {
  name: string;
  playlistVideo(shape: VideoFixture): Record<string, unknown>;
  channelVideo(shape: VideoFixture): Record<string, unknown>;
  playlistFirstPage(shape: PlaylistPageFixture): Record<string, unknown>;
  channelPageData(shape: ChannelPageFixture): Record<string, unknown>;
}

export const RENDERER_KIT: LayoutKit = {
  name: "renderer",
  playlistVideo,
  channelVideo,
  playlistFirstPage,
  channelPageData,
};

export const LOCKUP_KIT: LayoutKit = {
  name: "lockup",
  playlistVideo: playlistLockup,
  channelVideo: channelLockup,
  playlistFirstPage: playlistLockupFirstPage,
  channelPageData: channelPageWithoutHome,
};

export const LAYOUT_KITS = [RENDERER_KIT, LOCKUP_KIT];

export function innerTubeContext(userAgent?: string): Record<string, unknown> {
  const client: Record<string, unknown> = {
    clientName: "WEB",
    clientVersion: "2.20251210.01.00",
    hl: "en",
  };
  if (userAgent !== undefined) client.userAgent = userAgent;
  return { client, user: { lockedSafetyMode: false }, request: { useSsl: true } };
}

export function innerTubeConfig(userAgent?: string): Record<string, unknown> {
  return {
    INNERTUBE_API_KEY: "AIzaFixtureKey",
    INNERTUBE_API_VERSION: "v1",
    INNERTUBE_CLIENT_NAME: "WEB",
    INNERTUBE_CLIENT_VERSION: "2.20251210.01.00",
    INNERTUBE_CONTEXT: innerTubeContext(userAgent),
  };
}

// JSON as the site embeds it in a script: "<" escaped so no text can close the element.
export function scriptJson(value: unknown): string {
  return JSON.stringify(value).replace(/</g, "\\u003c");
}

export interface SitePageFixture {
  /** Page data, set as `var ytInitialData = ...;`. */
  data?: unknown;
  /** Configuration, set by one `ytcfg.set({...})` call beside the API key's name. */
  config?: Record<string, unknown>;
  /** Further script texts, placed before the page data. */
  scripts?: string[];
}

export function sitePage(shape: SitePageFixture): string {
  const scripts = [
    `(function() {window.ytplayer={};})();`,
    ...(shape.config ? [`window.ytcfg.set(${scriptJson(shape.config)});`] : []),
    ...(shape.scripts ?? []),
    ...(shape.data !== undefined ? [`var ytInitialData = ${scriptJson(shape.data)};`] : []),
  ];
  return [
    '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">',
    "<title>Fixture - YouTube</title>",
    '<script src="https://www.youtube.com/s/desktop/base.js"></script>',
    ...scripts.map((text, i) => `<script nonce="n${i}">${text}</script>`),
    '</head><body><div id="app"></div></body></html>',
  ].join("\n");
}
