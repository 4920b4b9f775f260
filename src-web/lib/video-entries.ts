// Reading the videos of one list of the site's entries, in any of its layouts. The playlist and
// channel sources differ only in which entries hold their videos (their `EntrySource`).
import { sourceMayHold } from "./decoded-text";
import { LayoutError, requiredList, requiredText, valueAt, type KeyPath } from "./key-path";
import { CONTINUATION, type VideoFields } from "./site-layouts";
import type { Video } from "./store";

export const MEMBERS_ONLY_MARKER = "BADGE_STYLE_TYPE_MEMBERS_ONLY";
export const LIVE_DURATION = "Live";
export const NO_READABLE_VIDEO =
  "The site's pages held entries, but no video could be read from them";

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

/** Whether the site marks an entry, or a video object, as for channel members only. */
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

/** One way a list entry can hold a video: the path to its object, and that object's fields. */
export interface VideoKind {
  video: KeyPath;
  fields: VideoFields;
}

export interface EntrySource {
  kinds: readonly VideoKind[];
  /** An entry with this member must hold a video of one of the kinds, or it is broken. */
  videoEntry?: KeyPath;
}

/** Which image of a video's list to keep: page data keeps the first, browse answers the last. */
export type ImagePick = "first" | "last";

const WHERE = "video entry";

function titleOf(object: unknown, fields: VideoFields): string {
  return requiredText(object, fields.title, WHERE);
}

function videoOf(object: unknown, fields: VideoFields, pick: ImagePick): Video {
  const images = requiredList(object, fields.images, WHERE);
  const image = images[pick === "first" ? 0 : images.length - 1];
  const duration = valueAt(object, fields.duration);
  const id = requiredText(object, fields.id, WHERE);
  const title = titleOf(object, fields);
  const thumbnail = requiredText(image, fields.imageUrl, `image of a ${WHERE}`);
  // Members in name order, as the store lays them out: a value the page writes is then the
  // store's own text, which it keeps as it is.
  return {
    duration: typeof duration === "string" && duration !== "" ? duration : LIVE_DURATION,
    id,
    thumbnail,
    title,
  };
}

/** What one or more lists gave: their videos, and how many entries could not be read. */
export interface Collected {
  videos: Video[];
  unread: number;
}

export const nothingCollected = (): Collected => ({ videos: [], unread: 0 });

type PageKind = "first page" | "browse page";

// The one walk over a list. On a page's own first page, members-only entries are tested whole
// and dropped without a word; on browse pages only the video object is tested and the skip is
// logged. An entry of no known kind is passed over and counted, unless it is the continuation.
function collect(
  list: readonly unknown[],
  source: EntrySource,
  page: PageKind,
  membersOnly: (value: unknown) => boolean,
  into: Collected,
): void {
  for (const entry of list) {
    if (page === "first page" && membersOnly(entry)) continue;
    const kind = source.kinds.find((k) => valueAt(entry, k.video) !== undefined);
    if (kind === undefined) {
      if (source.videoEntry && valueAt(entry, source.videoEntry) !== undefined) {
        const paths = source.kinds.map((k) => k.video.text).join(" or ");
        throw new LayoutError(`The site's ${WHERE} has no ${paths}`);
      }
      if (valueAt(entry, CONTINUATION.entry) === undefined) into.unread++;
      continue;
    }
    const object = valueAt(entry, kind.video);
    const only = kind.fields.kind;
    if (only && valueAt(object, only.path) !== only.is) {
      into.unread++;
      continue;
    }
    if (page === "browse page" && membersOnly(object)) {
      console.log("Skipping members-only video:", titleOf(object, kind.fields));
      continue;
    }
    into.videos.push(videoOf(object, kind.fields, page === "first page" ? "first" : "last"));
  }
}

/**
 * The videos of a page's own first page. One broken entry fails the whole read, and so does a
 * list that held entries of which none could be read.
 */
export function readFirstPageEntries(
  list: readonly unknown[],
  source: EntrySource,
  membersOnly: (value: unknown) => boolean,
): Collected {
  const collected = nothingCollected();
  collect(list, source, "first page", membersOnly, collected);
  checkSomethingRead(collected);
  return collected;
}

/**
 * The videos of one browse answer, appended to `into`. A failure, in finding the list or in an
 * entry, ends the walk with a console line: the answer gives what was read before it.
 */
export function readBrowseEntries(
  list: () => readonly unknown[] | undefined,
  source: EntrySource,
  membersOnly: (value: unknown) => boolean,
  into: Collected,
): void {
  try {
    collect(list() ?? [], source, "browse page", membersOnly, into);
  } catch (failure) {
    console.error("Error extracting videos:", failure);
    into.unread++;
  }
}

/** The continuation list of a browse answer; undefined when it has no items. */
export function continuationItems(answer: unknown): readonly unknown[] | undefined {
  const action = valueAt(answer, CONTINUATION.action);
  if (action === undefined) {
    throw new LayoutError(`The site's browse answer has no ${CONTINUATION.action.text}`);
  }
  const items = valueAt(action, CONTINUATION.items);
  if (items === undefined) return undefined;
  if (!Array.isArray(items)) {
    throw new LayoutError(`The site's browse answer has no list at ${CONTINUATION.items.text}`);
  }
  return items;
}

/** The token of the entry that continues a list, or null when the entry carries none. */
export function tokenOf(entry: unknown): string | null {
  const token = valueAt(entry, CONTINUATION.token);
  return typeof token === "string" && token !== "" ? token : null;
}

/** An import that read pages whose entries gave no video must not pass for an empty list. */
export function checkSomethingRead(collected: Collected): void {
  if (collected.videos.length === 0 && collected.unread > 0) {
    throw new LayoutError(NO_READABLE_VIDEO);
  }
}
