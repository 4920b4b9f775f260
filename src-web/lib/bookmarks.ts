import {
  getBookmarks,
  getChannels,
  getPlaylists,
  type CollectionRecord,
  type CollectionType,
} from "./store";

export interface AggregatedBookmark {
  /** The bookmarked video's id. */
  id: string;
  /** The title of the collection the video is assigned to, as stored at the time of reading. */
  title: string;
  type: CollectionType;
  bookmarkedAt: number;
  data: CollectionRecord;
}

function holds(record: CollectionRecord, videoId: string): boolean {
  return Array.isArray(record.items) && record.items.some((video) => video?.id === videoId);
}

// Each bookmarked video is assigned to one collection: the first playlist holding it, else the
// first channel. A bookmark whose video is in no stored collection is not listed.
export async function aggregateBookmarks(): Promise<AggregatedBookmark[]> {
  const bookmarks = await getBookmarks();
  const playlists = await getPlaylists();
  const channels = await getChannels();
  const entries: AggregatedBookmark[] = [];
  for (const [id, entry] of bookmarks) {
    const playlist = playlists.find((record) => holds(record, id));
    const channel = playlist ? undefined : channels.find((record) => holds(record, id));
    const owner = playlist ?? channel;
    if (!owner) continue;
    entries.push({
      id,
      title: owner.title,
      type: playlist ? "playlist" : "channel",
      bookmarkedAt: entry.createdAt,
      data: owner,
    });
  }
  // Array.prototype.sort is stable: equal times keep the bookmarks' stored order.
  return entries.sort((a, b) => b.bookmarkedAt - a.bookmarkedAt);
}

export interface BookmarkRow {
  entry: AggregatedBookmark;
  count: number;
}

/** One row per collection, placed by its newest bookmark, with the number of its bookmarks. */
export function collectionRows(entries: AggregatedBookmark[]): BookmarkRow[] {
  const rows = new Map<string, BookmarkRow>();
  for (const entry of entries) {
    const key = JSON.stringify([entry.type, entry.data.id]);
    const row = rows.get(key);
    if (row) row.count += 1;
    else rows.set(key, { entry, count: 1 });
  }
  return [...rows.values()];
}
