import { load, type Store } from "@shell/page/store";

export interface Video {
  id: string;
  title: string;
  thumbnail: string;
  duration: string;
}

export interface CollectionRecord {
  id: string;
  title: string;
  items: Video[];
  unreadCount: number;
  lastUpdated: number;
}

export interface BookmarkEntry {
  createdAt: number;
}

export type CollectionType = "playlist" | "channel";

export interface StarEntry {
  createdAt: number;
  title: string;
  type: CollectionType;
}

export type Theme = "light" | "dark" | "system";

export type Bookmarks = Map<string, BookmarkEntry>;
export type Starred = Map<string, StarEntry>;

type ListKey = "playlists" | "channels";

export const STORE_NAME = "app-data.json";

const opening: Promise<Store> = load(STORE_NAME, { autoSave: true });
// Keep an unobserved failed opening from being reported before the first accessor asks for it.
opening.catch(() => {});

export function getStore(): Promise<Store> {
  return opening;
}

// Read-modify-write accessors of one key run one after another, so overlapping
// changes (a refresh pass and the user) cannot undo each other.
const lanes = new Map<string, Promise<unknown>>();

function serialised<T>(key: string, task: () => Promise<T>): Promise<T> {
  const previous = lanes.get(key) ?? Promise.resolve();
  const run = previous.then(task, task);
  const settled = run.then(
    () => {},
    () => {},
  );
  lanes.set(key, settled);
  void settled.then(() => {
    if (lanes.get(key) === settled) lanes.delete(key);
  });
  return run;
}

async function readArray(key: string): Promise<unknown[]> {
  const store = await getStore();
  const value = await store.get(key);
  return Array.isArray(value) ? value : [];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isCollection(value: unknown): value is CollectionRecord {
  return isRecord(value) && typeof value.id === "string";
}

async function readList(key: ListKey): Promise<CollectionRecord[]> {
  return (await readArray(key)).filter(isCollection);
}

// The changing accessors work on the list as stored, entries they cannot read included, and
// write those back as they found them: a file from another version loses nothing by a write.
function indexOf(list: unknown[], id: string): number {
  return list.findIndex((entry) => isCollection(entry) && entry.id === id);
}

async function writeKey(key: string, value: unknown): Promise<void> {
  const store = await getStore();
  await store.set(key, value);
}

export const getPlaylists = () => readList("playlists");
export const getChannels = () => readList("channels");

async function findIn(key: ListKey, id: string): Promise<CollectionRecord | undefined> {
  return (await readList(key)).find((record) => record.id === id);
}

export const findPlaylist = (id: string) => findIn("playlists", id);
export const findChannel = (id: string) => findIn("channels", id);

function markRead(key: ListKey, id: string): Promise<void> {
  return serialised(key, async () => {
    const list = await readArray(key);
    const index = indexOf(list, id);
    if (index >= 0) list[index] = { ...(list[index] as CollectionRecord), unreadCount: 0 };
    await writeKey(key, list);
  });
}

export const markPlaylistRead = (id: string) => markRead("playlists", id);
export const markChannelRead = (id: string) => markRead("channels", id);

function upsert(key: ListKey, record: CollectionRecord): Promise<void> {
  return serialised(key, async () => {
    const list = await readArray(key);
    const index = indexOf(list, record.id);
    if (index >= 0) list[index] = record;
    else list.push(record);
    await writeKey(key, list);
  });
}

export const upsertPlaylist = (record: CollectionRecord) => upsert("playlists", record);
export const upsertChannel = (record: CollectionRecord) => upsert("channels", record);

/** A change would give a record the id of another record of its list. */
export class IdTakenError extends Error {
  override name = "IdTakenError";
}

// Changes the stored record in place, in the same turn of the key as other writers;
// a record deleted meanwhile stays deleted (the change is not called, the result is undefined).
// A change to an id that another record holds is refused, so no list holds one id twice.
function update(
  key: ListKey,
  id: string,
  change: (stored: CollectionRecord) => CollectionRecord,
): Promise<CollectionRecord | undefined> {
  return serialised(key, async () => {
    const list = await readArray(key);
    const index = indexOf(list, id);
    if (index < 0) return undefined;
    const changed = change(list[index] as CollectionRecord);
    if (changed.id !== id && indexOf(list, changed.id) >= 0) {
      throw new IdTakenError(`Another record of ${key} has the id ${changed.id}`);
    }
    list[index] = changed;
    await writeKey(key, list);
    return changed;
  });
}

export const updatePlaylist = (
  id: string,
  change: (stored: CollectionRecord) => CollectionRecord,
) => update("playlists", id, change);
export const updateChannel = (id: string, change: (stored: CollectionRecord) => CollectionRecord) =>
  update("channels", id, change);

function remove(key: ListKey, id: string): Promise<void> {
  return serialised(key, async () => {
    const list = await readArray(key);
    const index = indexOf(list, id);
    if (index < 0) return;
    list.splice(index, 1);
    await writeKey(key, list);
    await (await getStore()).save();
  });
}

export const deletePlaylist = (id: string) => remove("playlists", id);
export const deleteChannel = (id: string) => remove("channels", id);

// The two maps are stored as arrays with one id and its entry per element. Like the list
// accessors, a write works on the array as stored: the elements it can read are written in map
// order, and each element it cannot read is written back as it was, right after the nearest
// readable element before it that stays in the map (at the start when there is none).
interface MapKey<T> {
  key: "bookmarks" | "starred";
  read(element: unknown): [string, T] | undefined;
  element(id: string, entry: T): unknown;
}

const bookmarksKey: MapKey<BookmarkEntry> = {
  key: "bookmarks",
  read: (pair) =>
    Array.isArray(pair) && typeof pair[0] === "string" && isRecord(pair[1])
      ? [pair[0], pair[1] as unknown as BookmarkEntry]
      : undefined,
  element: (id, entry) => [id, entry],
};

const starredKey: MapKey<StarEntry> = {
  key: "starred",
  read: (element) => {
    // An element with more than one member counts by its first.
    const first = isRecord(element) ? Object.entries(element)[0] : undefined;
    return first && isRecord(first[1]) ? [first[0], first[1] as unknown as StarEntry] : undefined;
  },
  element: (id, entry) => ({ [id]: entry }),
};

function mapOf<T>(shape: MapKey<T>, stored: unknown[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const element of stored) {
    const pair = shape.read(element);
    if (pair) map.set(pair[0], pair[1]);
  }
  return map;
}

function arrayOf<T>(shape: MapKey<T>, stored: unknown[], map: Map<string, T>): unknown[] {
  const leading: unknown[] = [];
  const following = new Map<string, unknown[]>();
  let kept = leading;
  for (const element of stored) {
    const pair = shape.read(element);
    if (!pair) kept.push(element);
    else if (map.has(pair[0])) {
      kept = following.get(pair[0]) ?? [];
      following.set(pair[0], kept);
    }
  }
  const array = [...leading];
  for (const [id, entry] of map) array.push(shape.element(id, entry), ...(following.get(id) ?? []));
  return array;
}

// Reads the stored map and writes what `next` makes of it, in one turn of the key.
function rewriteMap<T>(
  shape: MapKey<T>,
  next: (stored: Map<string, T>) => Map<string, T>,
): Promise<Map<string, T>> {
  return serialised(shape.key, async () => {
    const stored = await readArray(shape.key);
    const map = next(mapOf(shape, stored));
    await writeKey(shape.key, arrayOf(shape, stored, map));
    return map;
  });
}

export async function getBookmarks(): Promise<Bookmarks> {
  return mapOf(bookmarksKey, await readArray("bookmarks"));
}

export async function saveBookmarks(bookmarks: Bookmarks): Promise<void> {
  await rewriteMap(bookmarksKey, () => bookmarks);
}

/**
 * Applies `change` to the stored bookmarks and saves them, in one turn of the key, so a change
 * made from a map read earlier cannot drop what another writer saved since.
 */
export function updateBookmarks(change: (bookmarks: Bookmarks) => void): Promise<Bookmarks> {
  return rewriteMap(bookmarksKey, (bookmarks) => {
    change(bookmarks);
    return bookmarks;
  });
}

export async function getStarred(): Promise<Starred> {
  return mapOf(starredKey, await readArray("starred"));
}

export async function saveStarred(starred: Starred): Promise<void> {
  await rewriteMap(starredKey, () => starred);
}

export async function toggleStar(
  id: string,
  title: string,
  type: CollectionType,
): Promise<boolean> {
  const starred = await rewriteMap(starredKey, (stars) => {
    if (stars.has(id)) stars.delete(id);
    else stars.set(id, { createdAt: Date.now(), title, type });
    return stars;
  });
  return starred.has(id);
}

export async function getTheme(): Promise<Theme> {
  const store = await getStore();
  const value = await store.get("theme");
  return typeof value === "string" && value !== "" ? (value as Theme) : "system";
}

export async function saveTheme(theme: Theme): Promise<void> {
  await writeKey("theme", theme);
}
