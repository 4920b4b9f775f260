import type { Bookmarks, Video } from "@/lib/store";

export type RepeatMode = "none" | "all" | "one";

export interface Row extends Video {
  isBookmarked: boolean;
  /** Position in the collection's stored order; -1 when the video is not in it. */
  originalIndex: number;
}

/** A draw from [0, 1), as `Math.random` gives. */
export type RandomSource = () => number;

export interface QueueState {
  /** The collection's videos in stored order, each id once. */
  items: Video[];
  bookmarks: Bookmarks;
  bookmarkedOnly: boolean;
  isShuffled: boolean;
  shuffledItems: Video[];
  repeatMode: RepeatMode;
  /** Flipped to make the player start the current video again. */
  replay: boolean;
  currentVideoId: string | null;
}

/** The videos with every repeated id dropped; the first occurrence stays. */
export function uniqueVideos(items: readonly Video[]): Video[] {
  const seen = new Set<string>();
  return items.filter((video) => {
    if (seen.has(video.id)) return false;
    seen.add(video.id);
    return true;
  });
}

/**
 * The list's rows: bookmarked videos first in the order given, then the others in stored order.
 * `stored` is the collection's order, which `originalIndex` counts in.
 */
export function buildRows(
  videos: readonly Video[],
  bookmarks: Bookmarks,
  bookmarkedOnly: boolean,
  stored: readonly Video[] = videos,
): Row[] {
  const indexOf = new Map<string, number>();
  stored.forEach((video, index) => {
    if (!indexOf.has(video.id)) indexOf.set(video.id, index);
  });
  const rows = videos.map((video) => ({
    ...video,
    isBookmarked: bookmarks.has(video.id),
    originalIndex: indexOf.get(video.id) ?? -1,
  }));
  const kept = bookmarkedOnly ? rows.filter((row) => row.isBookmarked) : rows;
  // Array.prototype.sort is stable, so bookmarked rows keep the order they came in.
  return kept.sort((a, b) => {
    if (a.isBookmarked !== b.isBookmarked) return a.isBookmarked ? -1 : 1;
    return a.isBookmarked ? 0 : a.originalIndex - b.originalIndex;
  });
}

/** Fisher-Yates from the back, on a copy. */
export function shuffleVideos(videos: readonly Video[], random: RandomSource): Video[] {
  const result = [...videos];
  for (let i = result.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [result[i], result[j]] = [result[j], result[i]];
  }
  return result;
}

const usesShuffle = (state: QueueState) => state.isShuffled && state.shuffledItems.length > 0;

export function rowsOf(state: QueueState): Row[] {
  const order = usesShuffle(state) ? state.shuffledItems : state.items;
  return buildRows(order, state.bookmarks, state.bookmarkedOnly, state.items);
}

// In bookmarked-only mode playback goes through the bookmarked videos alone, so it never
// reaches a video that the list does not show.
function playSequence(state: QueueState): Video[] {
  const order = usesShuffle(state) ? state.shuffledItems : state.items;
  return state.bookmarkedOnly ? order.filter((video) => state.bookmarks.has(video.id)) : order;
}

/** Keeps the current video among the rows (or the shuffled sequence while shuffle is on). */
export function correctCurrent(state: QueueState): QueueState {
  if (state.currentVideoId === null) return state;
  const candidates: Video[] = state.isShuffled ? playSequence(state) : rowsOf(state);
  if (candidates.some((video) => video.id === state.currentVideoId)) return state;
  return { ...state, currentVideoId: candidates[0]?.id ?? null };
}

export function startQueue(
  items: readonly Video[],
  bookmarks: Bookmarks,
  bookmarkedOnly: boolean,
): QueueState {
  const state: QueueState = {
    items: uniqueVideos(items),
    bookmarks,
    bookmarkedOnly,
    isShuffled: false,
    shuffledItems: [],
    repeatMode: "none",
    replay: false,
    currentVideoId: null,
  };
  return { ...state, currentVideoId: rowsOf(state)[0]?.id ?? null };
}

export function selectVideo(state: QueueState, id: string): QueueState {
  if (state.currentVideoId === id) return state;
  return correctCurrent({ ...state, currentVideoId: id });
}

export function setBookmarks(state: QueueState, bookmarks: Bookmarks): QueueState {
  return correctCurrent({ ...state, bookmarks });
}

export function toggleShuffle(state: QueueState, random: RandomSource = Math.random): QueueState {
  if (state.isShuffled) return correctCurrent({ ...state, isShuffled: false, shuffledItems: [] });
  const current = state.items.find((video) => video.id === state.currentVideoId);
  const shuffledItems = current
    ? [
        current,
        ...shuffleVideos(
          state.items.filter((video) => video !== current),
          random,
        ),
      ]
    : shuffleVideos(state.items, random);
  return correctCurrent({ ...state, isShuffled: true, shuffledItems });
}

const NEXT_MODE: Record<RepeatMode, RepeatMode> = { none: "all", all: "one", one: "none" };

export function cycleRepeat(state: QueueState): QueueState {
  const repeatMode = NEXT_MODE[state.repeatMode];
  return { ...state, repeatMode, replay: repeatMode === "one" ? state.replay : false };
}

/** What follows the end of the current video. */
export function advance(state: QueueState): QueueState {
  const restart = { ...state, replay: !state.replay };
  if (state.repeatMode === "one" && state.currentVideoId !== null) return restart;
  const sequence = playSequence(state);
  const position = sequence.findIndex((video) => video.id === state.currentVideoId);
  let next: Video | undefined;
  if (position + 1 < sequence.length) next = sequence[position + 1];
  else if (state.repeatMode === "all") next = sequence[0];
  if (!next) return state;
  // Repeat "all" over a single video wraps onto the video that has just ended: start it again.
  if (next.id === state.currentVideoId) return restart;
  return correctCurrent({ ...state, currentVideoId: next.id });
}

/**
 * Replaces the collection's videos after a refresh. The current video stays when it is still
 * there; a shuffled sequence keeps its order for the videos that remain and takes new ones at
 * its end, so the rows stay the collection's videos.
 */
export function replaceItems(state: QueueState, fresh: readonly Video[]): QueueState {
  const items = uniqueVideos(fresh);
  const byId = new Map(items.map((video) => [video.id, video]));
  const currentVideoId =
    state.currentVideoId !== null && byId.has(state.currentVideoId)
      ? state.currentVideoId
      : (items[0]?.id ?? null);
  let shuffledItems: Video[] = [];
  if (state.isShuffled) {
    const kept = state.shuffledItems.flatMap((video) => byId.get(video.id) ?? []);
    const keptIds = new Set(kept.map((video) => video.id));
    shuffledItems = [...kept, ...items.filter((video) => !keptIds.has(video.id))];
  }
  return correctCurrent({ ...state, items, shuffledItems, currentVideoId });
}

export function positionText(state: QueueState, rows: readonly Row[] = rowsOf(state)): string {
  const index = rows.findIndex((row) => row.id === state.currentVideoId);
  return `${index + 1} / ${rows.length}`;
}
