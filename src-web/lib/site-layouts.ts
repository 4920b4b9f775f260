// Where the site keeps what the playlist and channel sources read: one table per layout of its
// video lists, and the paths that no layout change has moved so far. A page or answer may mix
// layouts, so the readers try every layout for every list and every entry.
import { keyPath, type KeyPath } from "./key-path";

/** Where one layout keeps a video's fields, relative to the video's own object. */
export interface VideoFields {
  /** When set, the object is a video only if this path holds this text. */
  kind?: { path: KeyPath; is: string };
  id: KeyPath;
  title: KeyPath;
  /** The images, from the smallest to the largest, each with its `url`. */
  images: KeyPath;
  imageUrl: KeyPath;
  /** The length text; absent or empty for a live video. */
  duration: KeyPath;
}

export interface Layout {
  name: string;
  video: VideoFields;
  /** The video list of a playlist page's data, and of the answer to a first-page request. */
  playlistFirstPage: KeyPath;
  /** Index in that list of the entry that continues it; -1 for the last. */
  playlistTokenEntry: number;
  /** A playlist list entry's video object. */
  playlistVideo: KeyPath;
  /** A channel list entry's video object. */
  channelVideo: KeyPath;
}

const PLAYLIST_SECTION =
  "contents.twoColumnBrowseResultsRenderer.tabs[0].tabRenderer.content.sectionListRenderer" +
  ".contents[0].itemSectionRenderer.contents";

/** The site's layout until mid-2026: a renderer object per video. */
export const RENDERER_LAYOUT: Layout = {
  name: "renderer",
  video: {
    id: keyPath("videoId"),
    title: keyPath("title.runs[0].text"),
    images: keyPath("thumbnail.thumbnails"),
    imageUrl: keyPath("url"),
    duration: keyPath("lengthText.simpleText"),
  },
  playlistFirstPage: keyPath(`${PLAYLIST_SECTION}[0].playlistVideoListRenderer.contents`),
  playlistTokenEntry: 100,
  playlistVideo: keyPath("playlistVideoRenderer"),
  channelVideo: keyPath("richItemRenderer.content.videoRenderer"),
};

/** The layout the site serves since mid-2026: a lockup view model per video. */
export const LOCKUP_LAYOUT: Layout = {
  name: "lockup",
  video: {
    kind: { path: keyPath("contentType"), is: "LOCKUP_CONTENT_TYPE_VIDEO" },
    id: keyPath("contentId"),
    title: keyPath("metadata.lockupMetadataViewModel.title.content"),
    images: keyPath("contentImage.thumbnailViewModel.image.sources"),
    imageUrl: keyPath("url"),
    duration: keyPath(
      "contentImage.thumbnailViewModel.overlays[*].thumbnailBottomOverlayViewModel" +
        ".badges[*].thumbnailBadgeViewModel.text",
    ),
  },
  // The section's own entries; a second section after it, with a continuation of its own,
  // is not part of the list.
  playlistFirstPage: keyPath(PLAYLIST_SECTION),
  playlistTokenEntry: -1,
  playlistVideo: keyPath("lockupViewModel"),
  channelVideo: keyPath("richItemRenderer.content.lockupViewModel"),
};

/** In the order they are tried: the lockup list path would also match a renderer page. */
export const LAYOUTS: readonly Layout[] = [RENDERER_LAYOUT, LOCKUP_LAYOUT];

/** The continuation layout of browse answers, shared by all layouts. */
export const CONTINUATION = {
  action: keyPath("onResponseReceivedActions[0].appendContinuationItemsAction"),
  items: keyPath("continuationItems"),
  entry: keyPath("continuationItemRenderer"),
  token: keyPath("continuationItemRenderer.continuationEndpoint.continuationCommand.token"),
};

export const PLAYLIST_TITLES = {
  header: [
    keyPath("header.playlistHeaderRenderer.title.runs[0].text"),
    keyPath("header.playlistHeaderRenderer.title.simpleText"),
  ],
  metadata: keyPath("metadata.playlistMetadataRenderer.title"),
};

export const CHANNEL_PAGE = {
  tabs: keyPath("contents.twoColumnBrowseResultsRenderer.tabs"),
  // The videos tab: the one the page was opened on, else the one that links to the videos,
  // else the second (a channel with a Home tab has its videos there).
  selected: keyPath("tabRenderer.selected"),
  tabUrl: keyPath("tabRenderer.endpoint.commandMetadata.webCommandMetadata.url"),
  videosTabUrlEnd: "/videos",
  videosTabIndex: 1,
  list: keyPath("tabRenderer.content.richGridRenderer.contents"),
  /** A grid entry with this member holds a video, in one layout or another. */
  videoEntry: keyPath("richItemRenderer"),
  id: keyPath("metadata.channelMetadataRenderer.externalId"),
  title: keyPath("metadata.channelMetadataRenderer.title"),
};
