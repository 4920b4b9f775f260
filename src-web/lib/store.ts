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

export async function getBookmarks(): Promise<Bookmarks> {
  const bookmarks: Bookmarks = new Map();
  for (const pair of await readArray("bookmarks")) {
    if (!Array.isArray(pair) || typeof pair[0] !== "string" || !isRecord(pair[1])) continue;
    bookmarks.set(pair[0], pair[1] as unknown as BookmarkEntry);
  }
  return bookmarks;
}

export async function saveBookmarks(bookmarks: Bookmarks): Promise<void> {
  await writeKey("bookmarks", [...bookmarks.entries()]);
}

/**
 * Applies `change` to the stored bookmarks and saves them, in one turn of the key, so a change
 * made from a map read earlier cannot drop what another writer saved since.
 */
export function updateBookmarks(change: (bookmarks: Bookmarks) => void): Promise<Bookmarks> {
  return serialised("bookmarks", async () => {
    const bookmarks = await getBookmarks();
    change(bookmarks);
    await saveBookmarks(bookmarks);
    return bookmarks;
  });
}

export async function getStarred(): Promise<Starred> {
  const starred: Starred = new Map();
  for (const element of await readArray("starred")) {
    if (!isRecord(element)) continue;
    const first = Object.entries(element)[0];
    if (!first || !isRecord(first[1])) continue;
    starred.set(first[0], first[1] as unknown as StarEntry);
  }
  return starred;
}

export async function saveStarred(starred: Starred): Promise<void> {
  await writeKey(
    "starred",
    [...starred.entries()].map(([id, entry]) => ({ [id]: entry })),
  );
}

export function toggleStar(id: string, title: string, type: CollectionType): Promise<boolean> {
  return serialised("starred", async () => {
    const starred = await getStarred();
    if (starred.has(id)) starred.delete(id);
    else starred.set(id, { createdAt: Date.now(), title, type });
    await saveStarred(starred);
    return starred.has(id);
  });
}

export async function getTheme(): Promise<Theme> {
  const store = await getStore();
  const value = await store.get("theme");
  return typeof value === "string" && value !== "" ? (value as Theme) : "system";
}

export async function saveTheme(theme: Theme): Promise<void> {
  await writeKey("theme", theme);
}
