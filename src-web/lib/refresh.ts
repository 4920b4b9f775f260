import { importChannel, parseChannelFirstPage } from "./channel-source";
import { importPlaylist, parsePlaylistFirstPage } from "./playlist-source";
import { isRefusedBySite } from "./site-failure";
import { shellIo, type SiteIo } from "./site-io";
import { channelVideosUrl, fetchPageData, playlistPageUrl } from "./site-page";
import {
  findChannel,
  findPlaylist,
  getChannels,
  getPlaylists,
  IdTakenError,
  updateChannel,
  updatePlaylist,
  type CollectionRecord,
  type Video,
} from "./store";

function knownIds(stored: CollectionRecord | undefined): Set<string> {
  return new Set((Array.isArray(stored?.items) ? stored.items : []).map((video) => video.id));
}

function listsUnknown(stored: CollectionRecord | undefined, fresh: Video[]): boolean {
  const known = knownIds(stored);
  return fresh.some((video) => !known.has(video.id));
}

function countUnknown(stored: CollectionRecord, fresh: Video[]): number {
  const known = knownIds(stored);
  return fresh.filter((video) => !known.has(video.id)).length;
}

export async function playlistHasNew(id: string, io: SiteIo = shellIo): Promise<boolean> {
  const stored = await findPlaylist(id);
  const { ytInitialData } = await fetchPageData(playlistPageUrl(id), io);
  return listsUnknown(stored, parsePlaylistFirstPage(ytInitialData));
}

export async function channelHasNew(id: string, io: SiteIo = shellIo): Promise<boolean> {
  const stored = await findChannel(id);
  const { ytInitialData } = await fetchPageData(channelVideosUrl(id), io);
  return listsUnknown(stored, parseChannelFirstPage(ytInitialData));
}

interface PassKind {
  logPrefix: string;
  list(): Promise<CollectionRecord[]>;
  hasNew(id: string, io: SiteIo): Promise<boolean>;
  fetch(id: string, io: SiteIo): Promise<CollectionRecord>;
  update(
    id: string,
    change: (stored: CollectionRecord) => CollectionRecord,
  ): Promise<CollectionRecord | undefined>;
  merge(stored: CollectionRecord, imported: CollectionRecord, now: number): CollectionRecord;
}

// A playlist keeps its stored title and adds up its unread videos until it is opened.
const playlists: PassKind = {
  logPrefix: "Error parsing playlist:",
  list: getPlaylists,
  hasNew: playlistHasNew,
  fetch: (id, io) => importPlaylist(playlistPageUrl(id), io),
  update: updatePlaylist,
  merge: (stored, imported, now) => ({
    ...stored,
    items: imported.items,
    unreadCount: (stored.unreadCount || 0) + countUnknown(stored, imported.items),
    lastUpdated: now,
  }),
};

// A channel takes what its page says now, and counts only what this pass found new.
const channels: PassKind = {
  logPrefix: "Error parsing channel:",
  list: getChannels,
  hasNew: channelHasNew,
  fetch: (id, io) => importChannel(channelVideosUrl(id), io),
  update: updateChannel,
  merge: (stored, imported, now) => ({
    ...imported,
    unreadCount: countUnknown(stored, imported.items),
    lastUpdated: now,
  }),
};

// Looks at every stored collection of a kind, one after the other. A collection whose check
// or import fails is logged and passed over; the site refusing us (429, 403, 503) ends the
// pass early, since every further request would be refused too, and so does a failing store
// write. Each write is a fresh read-modify-write of the record as it is stored at that moment,
// so a collection deleted meanwhile is not brought back, one opened meanwhile counts only what
// is new since, and an import that found nothing replaces nothing.
async function refreshAll(kind: PassKind, io: SiteIo): Promise<boolean> {
  let changed = false;
  for (const record of await kind.list()) {
    let imported: CollectionRecord;
    try {
      if (!(await kind.hasNew(record.id, io))) continue;
      changed = true;
      imported = await kind.fetch(record.id, io);
    } catch (failure) {
      if (isRefusedBySite(failure)) throw failure;
      console.error(kind.logPrefix, failure);
      continue;
    }
    if (imported.items.length === 0) continue;
    try {
      await kind.update(record.id, (stored) => kind.merge(stored, imported, io.clock.now()));
    } catch (failure) {
      // the page speaks for another stored collection: neither record is the place for it
      if (!(failure instanceof IdTakenError)) throw failure;
      console.error(kind.logPrefix, failure);
    }
  }
  return changed;
}

export function refreshAllPlaylists(io: SiteIo = shellIo): Promise<boolean> {
  return refreshAll(playlists, io);
}

export function refreshAllChannels(io: SiteIo = shellIo): Promise<boolean> {
  return refreshAll(channels, io);
}
