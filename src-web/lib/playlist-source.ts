// The site's JSON is read along the key paths of ./site-layouts, without a schema.
import {
  BROWSE_FALLBACK_USER_AGENT,
  browseRequest,
  pageFollows,
  pauseBeforeNextPage,
} from "./browse";
import { LayoutError, requiredText, valueAt } from "./key-path";
import { wrapFailure } from "./site-failure";
import { shellIo, type SiteIo } from "./site-io";
import { LAYOUTS, PLAYLIST_TITLES } from "./site-layouts";
import { fetchPageData, SITE_DOMAIN, type InnerTubeConfig } from "./site-page";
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

export const PLAYLIST_STOP_THRESHOLD = 500;

const PLAYLIST_ENTRIES: EntrySource = {
  kinds: LAYOUTS.map((layout) => ({ video: layout.playlistVideo, fields: layout.video })),
};

// The first-page list of a page's data or a browse answer in any layout, with the index of the
// entry that continues it; undefined when the answer has none.
function firstPageOf(answer: unknown): { list: unknown[]; tokenEntry: number } | undefined {
  for (const layout of LAYOUTS) {
    const list = valueAt(answer, layout.playlistFirstPage);
    if (Array.isArray(list)) return { list, tokenEntry: layout.playlistTokenEntry };
  }
  return undefined;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/** The videos of a playlist page's own first page; throws when the layout is not there. */
export function parsePlaylistFirstPage(pageData: unknown): Video[] {
  const firstPage = firstPageOf(pageData);
  if (!firstPage) {
    const paths = LAYOUTS.map((layout) => layout.playlistFirstPage.text).join(" or ");
    throw new LayoutError(`The site's playlist page has no list at ${paths}`);
  }
  return readFirstPageEntries(firstPage.list, PLAYLIST_ENTRIES, membersOnlyTest(pageData)).videos;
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

  extractVideosFromResponse(answer: unknown): Video[] {
    const collected = nothingCollected();
    this.collectVideos(answer, collected);
    return collected.videos;
  }

  private collectVideos(answer: unknown, into: Collected): void {
    const list = () => firstPageOf(answer)?.list ?? continuationItems(answer);
    readBrowseEntries(list, PLAYLIST_ENTRIES, membersOnlyTest(answer), into);
  }

  extractContinuationToken(answer: unknown): string | null {
    try {
      const firstPage = firstPageOf(answer);
      if (firstPage) return tokenOf(firstPage.list.at(firstPage.tokenEntry));
      return tokenOf(continuationItems(answer)?.at(-1));
    } catch {
      return null;
    }
  }

  // One browse page digested into what paging keeps of it. The answer itself, often megabytes
  // of objects, goes out of reach as soon as this returns.
  private async readBrowsePage(id: string, token: string | null, title: string, into: Collected) {
    const answer = await this.fetchPlaylistPage(id, token ?? undefined);
    if (token === null) {
      const [runs, simple] = PLAYLIST_TITLES.header.map((path) => valueAt(answer, path));
      title = textOr(runs, textOr(simple, ""));
    }
    if (title === "") title = textOr(valueAt(answer, PLAYLIST_TITLES.metadata), "");
    this.collectVideos(answer, into);
    return { title, token: this.extractContinuationToken(answer) };
  }

  async parsePlaylist(url: string): Promise<CollectionRecord> {
    try {
      const id = this.getPlaylistIdFromUrl(url);
      const collected = nothingCollected();
      const sent = new Set<string>();
      let title = "";
      let token: string | null = null;
      let requests = 0;
      do {
        await this.io.clock.sleep(token === null ? 0 : pauseBeforeNextPage(requests));
        if (token !== null) sent.add(token);
        const page = await this.readBrowsePage(id, token, title, collected);
        title = page.title;
        if (collected.videos.length >= PLAYLIST_STOP_THRESHOLD) break;
        token = page.token;
        requests++;
      } while (pageFollows(token, sent, requests));
      checkSomethingRead(collected);
      const items = collected.videos;
      return { id, items, lastUpdated: this.io.clock.now(), title, unreadCount: 0 };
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
    const title = requiredText(ytInitialData, PLAYLIST_TITLES.metadata, "playlist page");
    return {
      id: listId,
      items: parsePlaylistFirstPage(ytInitialData),
      lastUpdated: io.clock.now(),
      title,
      unreadCount: 0,
    };
  }
  throw new Error("Failed to parse playlist");
}
