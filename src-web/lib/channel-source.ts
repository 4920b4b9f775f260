// The site's JSON is read along fixed key paths, without a schema: hence `any` here.
import { BROWSE_FALLBACK_USER_AGENT, browseRequest, pageFollows } from "./browse";
import { membersOnlyTest, pauseBeforeNextPage, videoOf } from "./playlist-source";
import { wrapFailure } from "./site-failure";
import { shellIo, type SiteIo } from "./site-io";
import { fetchPageData, type InnerTubeConfig } from "./site-page";
import type { CollectionRecord, Video } from "./store";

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

function firstPageList(pageData: any): any[] {
  const videosTab = pageData.contents.twoColumnBrowseResultsRenderer.tabs[1];
  return videosTab.tabRenderer.content.richGridRenderer.contents;
}

function continuationItems(answer: any): any[] | undefined | null {
  return answer.onResponseReceivedActions[0].appendContinuationItemsAction.continuationItems;
}

function rendererOf(entry: any): any {
  const renderer = entry.richItemRenderer.content.videoRenderer;
  if (renderer === undefined || renderer === null) throw new TypeError("videoRenderer is missing");
  return renderer;
}

export function parseChannelFirstPage(pageData: any): Video[] {
  const membersOnly = membersOnlyTest(pageData);
  return firstPageList(pageData)
    .filter((entry) => entry.richItemRenderer && !membersOnly(entry))
    .map((entry) => videoOf(rendererOf(entry), "first"));
}

export function extractChannelFirstPageToken(pageData: any): string | null {
  const list = firstPageList(pageData);
  if (list.length === 0) throw new Error("The channel's video list is empty");
  const last = list[list.length - 1];
  if (!last.continuationItemRenderer) return null;
  const token = last.continuationItemRenderer.continuationEndpoint.continuationCommand.token;
  return typeof token === "string" && token !== "" ? token : null;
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

  extractVideosFromResponse(answer: any): Video[] {
    const videos: Video[] = [];
    const membersOnly = membersOnlyTest(answer);
    try {
      const items = continuationItems(answer);
      if (items === undefined || items === null) return videos;
      for (const entry of items) {
        if (!entry.richItemRenderer) continue;
        const renderer = rendererOf(entry);
        if (membersOnly(renderer)) {
          console.log("Skipping members-only video:", renderer.title.runs[0].text);
          continue;
        }
        videos.push(videoOf(renderer, "last"));
      }
    } catch (failure) {
      console.error("Error extracting videos:", failure);
    }
    return videos;
  }

  extractContinuationToken(answer: any): string | null {
    try {
      const items: any = continuationItems(answer);
      const last = items[items.length - 1];
      const token = last.continuationItemRenderer.continuationEndpoint.continuationCommand.token;
      return typeof token === "string" && token !== "" ? token : null;
    } catch {
      return null;
    }
  }

  // One browse page digested into what paging keeps of it; the answer's objects go out of
  // reach as soon as this returns.
  private async readBrowsePage(channelUrl: string, token: string) {
    const answer = await this.fetchChannelPage(channelUrl, token);
    return {
      videos: this.extractVideosFromResponse(answer),
      token: this.extractContinuationToken(answer),
    };
  }

  /** Up to 170 videos of the pages that follow the channel page's own first page. */
  async parseChannel(channelUrl: string, firstToken: string): Promise<Video[]> {
    try {
      const videos: Video[] = [];
      const sent = new Set<string>();
      let token: string | null = firstToken;
      let requests = 0;
      while (token !== null) {
        await this.io.clock.sleep(pauseBeforeNextPage(requests));
        sent.add(token);
        const page = await this.readBrowsePage(channelUrl, token);
        videos.push(...page.videos);
        if (videos.length >= CHANNEL_BROWSE_CAP) return videos.slice(0, CHANNEL_BROWSE_CAP);
        token = page.token;
        requests++;
        if (!pageFollows(token, sent, requests)) break;
      }
      return videos;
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
  const data: any = ytInitialData;

  const metadata = data.metadata.channelMetadataRenderer;
  const token = extractChannelFirstPageToken(data);
  const items = parseChannelFirstPage(data);
  const id: unknown = metadata.externalId;
  if (typeof id !== "string" || id === "") throw new Error("The channel page names no channel id");
  const record: CollectionRecord = {
    unreadCount: 0,
    id,
    title: metadata.title,
    items,
    lastUpdated: io.clock.now(),
  };
  return { record, token, innerTube };
}

export async function importChannel(url: string, io: SiteIo = shellIo): Promise<CollectionRecord> {
  const pageUrl = normaliseChannelUrl(url);
  const { record, token, innerTube } = await readChannelPage(pageUrl, io);
  if (token && innerTube) {
    const more = await new ChannelFetcher(innerTube, io).parseChannel(pageUrl, token);
    record.items = record.items.concat(more);
  }
  return record;
}
