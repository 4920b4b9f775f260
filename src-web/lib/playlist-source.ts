// The site's JSON is read along fixed key paths, without a schema: hence `any` here.
import { BROWSE_FALLBACK_USER_AGENT, browseRequest, pageFollows } from "./browse";
import { sourceMayHold } from "./decoded-text";
import { wrapFailure } from "./site-failure";
import { shellIo, type SiteIo } from "./site-io";
import { fetchPageData, SITE_DOMAIN, type InnerTubeConfig } from "./site-page";
import type { CollectionRecord, Video } from "./store";

export const PLAYLIST_STOP_THRESHOLD = 500;
export const MEMBERS_ONLY_MARKER = "BADGE_STYLE_TYPE_MEMBERS_ONLY";
export const LIVE_DURATION = "Live";
const FIRST_PAGE_TOKEN_INDEX = 100;

export function pauseBeforeNextPage(requestsMade: number): number {
  return Math.min(1000 * 2 ** requestsMade, 10_000);
}

export function lengthOf(renderer: any): string {
  const text = renderer.lengthText?.simpleText;
  return typeof text === "string" && text !== "" ? text : LIVE_DURATION;
}

function present<T>(value: T | undefined, what: string): T {
  if (value === undefined) throw new TypeError(`${what} is missing`);
  return value;
}

// A video of the site's renderer; `thumbnail` is the image of the list to keep.
export function videoOf(renderer: any, pick: "first" | "last"): Video {
  const images = renderer.thumbnail.thumbnails;
  const image = pick === "first" ? images[0] : images[images.length - 1];
  return {
    id: present(renderer.videoId, "videoId"),
    title: present(renderer.title.runs[0].text, "title"),
    thumbnail: present(image.url, "thumbnail url"),
    duration: lengthOf(renderer),
  };
}

// Whether the JSON text of `value` holds the text. The text holds no character that JSON
// escapes or uses for its structure, so it can only stand inside one key or one string: a
// walk over them finds the same as serialising the value would, at a fraction of the cost.
function holdsText(value: unknown, text: string): boolean {
  if (typeof value === "string") return value.includes(text);
  if (typeof value !== "object" || value === null) return false;
  if (Array.isArray(value)) return value.some((element) => holdsText(element, text));
  for (const key in value) {
    if (key.includes(text) || holdsText((value as Record<string, unknown>)[key], text)) return true;
  }
  return false;
}

/** Whether the site marks an entry, or a video renderer, as for channel members only. */
export function isMembersOnly(value: unknown): boolean {
  return holdsText(value, MEMBERS_ONLY_MARKER);
}

/**
 * The members-only test for the entries of one decoded answer or page: skipped for all of
 * them when the answer's own text cannot hold the marker, which is the common case.
 */
export function membersOnlyTest(answer: unknown): (value: unknown) => boolean {
  return sourceMayHold(answer, MEMBERS_ONLY_MARKER) ? isMembersOnly : () => false;
}

// The first-page list, absent when a member on its way is; a missing array under a present
// parent is a fault of the answer and throws.
function firstPageList(answer: any): any[] | undefined {
  return answer.contents?.twoColumnBrowseResultsRenderer?.tabs[0]?.tabRenderer?.content
    ?.sectionListRenderer?.contents[0]?.itemSectionRenderer?.contents[0]?.playlistVideoListRenderer
    ?.contents;
}

function continuationList(answer: any): any[] | undefined {
  return answer.onResponseReceivedActions[0].appendContinuationItemsAction.continuationItems;
}

function tokenOf(entry: any): string | null {
  const token = entry?.continuationItemRenderer?.continuationEndpoint?.continuationCommand?.token;
  return typeof token === "string" && token !== "" ? token : null;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/** The videos of a playlist page's own first page; throws when the layout is not there. */
export function parsePlaylistFirstPage(pageData: any): Video[] {
  const list: any[] =
    pageData.contents.twoColumnBrowseResultsRenderer.tabs[0].tabRenderer.content.sectionListRenderer
      .contents[0].itemSectionRenderer.contents[0].playlistVideoListRenderer.contents;
  const membersOnly = membersOnlyTest(pageData);
  return list
    .filter((entry) => !membersOnly(entry))
    .filter((entry) => entry.playlistVideoRenderer)
    .map((entry) => videoOf(entry.playlistVideoRenderer, "first"));
}

export class PlaylistFetcher {
  readonly userAgent = BROWSE_FALLBACK_USER_AGENT;

  constructor(
    readonly config: InnerTubeConfig,
    private readonly io: SiteIo = shellIo,
  ) {}

  getPlaylistIdFromUrl(url: string): string {
    try {
      const parsed = new URL(url);
      if (!parsed.hostname.includes(SITE_DOMAIN)) throw new Error("Not a YouTube URL");
      const id = parsed.searchParams.get("list");
      if (!id) throw new Error("Invalid playlist URL");
      return id;
    } catch (failure) {
      throw wrapFailure("Invalid URL format: ", failure);
    }
  }

  fetchPlaylistPage(playlistId: string, token?: string): Promise<object> {
    return browseRequest(
      this.config,
      this.userAgent,
      token ? { continuation: token } : { browseId: `VL${playlistId}` },
      this.io,
    );
  }

  extractVideosFromResponse(answer: any): Video[] {
    const videos: Video[] = [];
    const membersOnly = membersOnlyTest(answer);
    try {
      const list = firstPageList(answer) ?? continuationList(answer) ?? [];
      for (const entry of list) {
        const renderer = entry.playlistVideoRenderer;
        if (!renderer) continue;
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
      const list = firstPageList(answer);
      if (list) return tokenOf(list[FIRST_PAGE_TOKEN_INDEX]);
      const items = continuationList(answer);
      return items ? tokenOf(items[items.length - 1]) : null;
    } catch {
      return null;
    }
  }

  // One browse page digested into what paging keeps of it. The answer itself, often megabytes
  // of objects, goes out of reach as soon as this returns.
  private async readBrowsePage(id: string, token: string | null, title: string) {
    const answer: any = await this.fetchPlaylistPage(id, token ?? undefined);
    if (token === null) {
      const header = answer.header?.playlistHeaderRenderer;
      title = textOr(header?.title?.runs?.[0]?.text, textOr(header?.title?.simpleText, ""));
    }
    if (title === "") title = textOr(answer.metadata?.playlistMetadataRenderer?.title, "");
    return {
      title,
      videos: this.extractVideosFromResponse(answer),
      token: this.extractContinuationToken(answer),
    };
  }

  async parsePlaylist(url: string): Promise<CollectionRecord> {
    try {
      const id = this.getPlaylistIdFromUrl(url);
      const videos: Video[] = [];
      const sent = new Set<string>();
      let title = "";
      let token: string | null = null;
      let requests = 0;
      do {
        await this.io.clock.sleep(token === null ? 0 : pauseBeforeNextPage(requests));
        if (token !== null) sent.add(token);
        const page = await this.readBrowsePage(id, token, title);
        title = page.title;
        videos.push(...page.videos);
        if (videos.length >= PLAYLIST_STOP_THRESHOLD) break;
        token = page.token;
        requests++;
      } while (pageFollows(token, sent, requests));
      return { unreadCount: 0, id, title, items: videos, lastUpdated: this.io.clock.now() };
    } catch (failure) {
      console.error("Error parsing playlist:", failure);
      throw wrapFailure("Failed to parse playlist: ", failure);
    }
  }
}

export async function importPlaylist(url: string, io: SiteIo = shellIo): Promise<CollectionRecord> {
  const listId = new URL(url).searchParams.get("list");
  if (!listId) throw new Error("Invalid YouTube playlist URL");
  const canonical = `https://${SITE_DOMAIN}/playlist?${new URLSearchParams({ list: listId })}`;

  const { ytInitialData, innerTube } = await fetchPageData(canonical, io);
  if (innerTube) return new PlaylistFetcher(innerTube, io).parsePlaylist(canonical);
  if (ytInitialData !== undefined && ytInitialData !== null) {
    const data: any = ytInitialData;
    const title = present(data.metadata.playlistMetadataRenderer.title, "playlist title");
    return {
      unreadCount: 0,
      id: listId,
      title,
      items: parsePlaylistFirstPage(data),
      lastUpdated: io.clock.now(),
    };
  }
  throw new Error("Failed to parse playlist");
}
