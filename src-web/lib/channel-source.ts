// The site's JSON is read along the key paths of ./site-layouts, without a schema.
import {
  BROWSE_FALLBACK_USER_AGENT,
  browseRequest,
  pageFollows,
  pauseBeforeNextPage,
} from "./browse";
import { LayoutError, requiredAt, requiredList, requiredText, valueAt } from "./key-path";
import { wrapFailure } from "./site-failure";
import { shellIo, type SiteIo } from "./site-io";
import { CHANNEL_PAGE, CONTINUATION, LAYOUTS } from "./site-layouts";
import { fetchPageData, type InnerTubeConfig } from "./site-page";
import type { CollectionRecord, Video } from "./store";
import {
  checkSomethingRead,
  continuationItems,
  membersOnlyTest,
  nothingCollected,
  readBrowseEntries,
  readFirstPageEntries,
  tokenOf,
  type Collected,
  type EntrySource,
} from "./video-entries";

export const CHANNEL_BROWSE_CAP = 170;

function normalisePath(path: string): string {
  let result = path.endsWith("/") ? path.slice(0, -1) : path;
  if (result.endsWith("/featured")) result = result.slice(0, -"/featured".length);
  return result.includes("/videos") ? result : `${result}/videos`;
}

/**
 * The address of a channel's videos page. A text that reads as an absolute URL is changed
 * only in its path, so a query or fragment pasted along (`?si=...`) stays where it was.
 */
export function normaliseChannelUrl(text: string): string {
  let url: URL | undefined;
  try {
    url = new URL(text);
  } catch {
    url = undefined;
  }
  if (!url || (url.protocol !== "https:" && url.protocol !== "http:")) return normalisePath(text);
  url.pathname = normalisePath(url.pathname);
  return url.toString();
}

const CHANNEL_ENTRIES: EntrySource = {
  kinds: LAYOUTS.map((layout) => ({ video: layout.channelVideo, fields: layout.video })),
  videoEntry: CHANNEL_PAGE.videoEntry,
};

const WHERE = "channel page";

// The tab the page was opened on; else the one that links to the videos; else the second.
function videosTab(tabs: unknown[]): unknown {
  const selected = tabs.find((tab) => valueAt(tab, CHANNEL_PAGE.selected) === true);
  if (selected !== undefined) return selected;
  const linked = tabs.find((tab) => {
    const url = valueAt(tab, CHANNEL_PAGE.tabUrl);
    return typeof url === "string" && url.endsWith(CHANNEL_PAGE.videosTabUrlEnd);
  });
  return linked ?? tabs[CHANNEL_PAGE.videosTabIndex];
}

function firstPageList(pageData: unknown): unknown[] {
  const tab = videosTab(requiredList(pageData, CHANNEL_PAGE.tabs, WHERE));
  return requiredList(tab, CHANNEL_PAGE.list, `${WHERE}'s videos tab`);
}

function readFirstPage(pageData: unknown): Collected {
  return readFirstPageEntries(firstPageList(pageData), CHANNEL_ENTRIES, membersOnlyTest(pageData));
}

export function parseChannelFirstPage(pageData: unknown): Video[] {
  return readFirstPage(pageData).videos;
}

export function extractChannelFirstPageToken(pageData: unknown): string | null {
  const list = firstPageList(pageData);
  if (list.length === 0) throw new LayoutError("The channel's video list is empty");
  const last = list[list.length - 1];
  if (valueAt(last, CONTINUATION.entry) === undefined) return null;
  requiredAt(last, CONTINUATION.token, `${WHERE}'s continuation`);
  return tokenOf(last);
}

export class ChannelFetcher {
  readonly userAgent = BROWSE_FALLBACK_USER_AGENT;

  constructor(
    readonly config: InnerTubeConfig,
    private readonly io: SiteIo = shellIo,
  ) {}

  // The channel URL rides along for the caller's sake; the request does not use it.
  fetchChannelPage(_channelUrl: string, token: string): Promise<object> {
    return browseRequest(this.config, this.userAgent, { continuation: token }, this.io);
  }

  extractVideosFromResponse(answer: unknown): Video[] {
    const collected = nothingCollected();
    this.collectVideos(answer, collected);
    return collected.videos;
  }

  private collectVideos(answer: unknown, into: Collected): void {
    readBrowseEntries(
      () => continuationItems(answer),
      CHANNEL_ENTRIES,
      membersOnlyTest(answer),
      into,
    );
  }

  extractContinuationToken(answer: unknown): string | null {
    try {
      return tokenOf(continuationItems(answer)?.at(-1));
    } catch {
      return null;
    }
  }

  // One browse page digested into what paging keeps of it; the answer's objects go out of
  // reach as soon as this returns.
  private async readBrowsePage(channelUrl: string, token: string, into: Collected) {
    const answer = await this.fetchChannelPage(channelUrl, token);
    this.collectVideos(answer, into);
    return this.extractContinuationToken(answer);
  }

  /** Up to 170 videos of the pages that follow the channel page's own first page. */
  async parseChannel(channelUrl: string, firstToken: string): Promise<Video[]> {
    return (await this.collectChannel(channelUrl, firstToken)).videos;
  }

  /** What `parseChannel` gives, with the count of the entries it could not read. */
  async collectChannel(channelUrl: string, firstToken: string): Promise<Collected> {
    try {
      const collected = nothingCollected();
      const sent = new Set<string>();
      let token: string | null = firstToken;
      let requests = 0;
      while (token !== null) {
        await this.io.clock.sleep(pauseBeforeNextPage(requests));
        sent.add(token);
        token = await this.readBrowsePage(channelUrl, token, collected);
        if (collected.videos.length >= CHANNEL_BROWSE_CAP) {
          collected.videos = collected.videos.slice(0, CHANNEL_BROWSE_CAP);
          break;
        }
        requests++;
        if (!pageFollows(token, sent, requests)) break;
      }
      return collected;
    } catch (failure) {
      console.error("Error parsing channel:", failure);
      throw wrapFailure("Failed to parse channel: ", failure);
    }
  }
}

// The record of the channel page's own first page, with what paging needs to go on. The page
// data is read here and dropped when this returns, before any browse request.
async function readChannelPage(pageUrl: string, io: SiteIo) {
  const { ytInitialData, innerTube } = await fetchPageData(pageUrl, io);
  // Without page data there is no channel id to store the result under.
  if (ytInitialData === undefined || ytInitialData === null) {
    throw new Error("Failed to parse channel");
  }
  const title = requiredText(ytInitialData, CHANNEL_PAGE.title, WHERE);
  const token = extractChannelFirstPageToken(ytInitialData);
  const firstPage = readFirstPage(ytInitialData);
  const id = requiredText(ytInitialData, CHANNEL_PAGE.id, WHERE);
  if (id === "") throw new LayoutError("The channel page names no channel id");
  const record: CollectionRecord = {
    id,
    items: firstPage.videos,
    lastUpdated: io.clock.now(),
    title,
    unreadCount: 0,
  };
  return { record, unread: firstPage.unread, token, innerTube };
}

export async function importChannel(url: string, io: SiteIo = shellIo): Promise<CollectionRecord> {
  const pageUrl = normaliseChannelUrl(url);
  const { record, unread, token, innerTube } = await readChannelPage(pageUrl, io);
  if (token && innerTube) {
    const more = await new ChannelFetcher(innerTube, io).collectChannel(pageUrl, token);
    record.items = record.items.concat(more.videos);
    try {
      checkSomethingRead({ videos: record.items, unread: unread + more.unread });
    } catch (failure) {
      throw wrapFailure("Failed to parse channel: ", failure);
    }
  }
  return record;
}
