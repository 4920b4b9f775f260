import type { Bookmarks, Video } from "@/lib/store";
import {
  advance,
  buildRows,
  cycleRepeat,
  positionText,
  replaceItems,
  rowsOf,
  selectVideo,
  setBookmarks,
  shuffleVideos,
  startQueue,
  toggleShuffle,
  type QueueState,
  type RepeatMode,
} from "./play-queue";

const video = (id: string): Video => ({
  id,
  title: `Title ${id}`,
  thumbnail: "",
  duration: "1:00",
});
const videos = (ids: string) => ids.split("").map(video);
const marks = (ids: string): Bookmarks =>
  new Map(ids.split("").map((id) => [id, { createdAt: 1 }]));
const ids = (list: readonly { id: string }[]) => list.map((v) => v.id).join("");

// A seeded source (mulberry32), so a shuffle is the same on every run.
function seeded(seed: number) {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Draws a fixed list of values, so the swaps can be followed by hand.
function draws(values: number[]) {
  let next = 0;
  return () => {
    if (next >= values.length) throw new Error("more draws than expected");
    return values[next++];
  };
}

describe("rows", () => {
  it.each([
    ["ABCD", "BD", false, "BDAC"],
    ["ABCD", "", false, "ABCD"],
    ["ABCD", "DB", true, "BD"],
    ["ABCD", "", true, ""],
    ["", "A", false, ""],
    ["ABCD", "X", false, "ABCD"],
  ])("stored %s with bookmarks %j (only %s) list %j", (stored, bookmarked, only, rows) => {
    expect(ids(buildRows(videos(stored), marks(bookmarked), only))).toBe(rows);
  });

  it("keeps bookmarked rows in the given order and others in stored order", () => {
    const stored = videos("ABCDE");
    const given = videos("EDCBA");
    const rows = buildRows(given, marks("EB"), false, stored);
    expect(ids(rows)).toBe("EBACD");
    expect(rows.map((row) => row.originalIndex)).toEqual([4, 1, 0, 2, 3]);
    expect(rows.map((row) => row.isBookmarked)).toEqual([true, true, false, false, false]);
  });

  it.each([
    ["ABAC", "", false, "ABC", "A"],
    ["ABCD", "DB", false, "ABCD", "B"],
    ["ABCD", "DB", true, "ABCD", "B"],
    ["ABCD", "", true, "ABCD", null],
    ["", "", false, "", null],
  ])(
    "a load of %s (bookmarks %j, only %s) keeps %s and starts at %s",
    (stored, b, only, kept, first) => {
      const state = startQueue(videos(stored), marks(b), only);
      expect(ids(state.items)).toBe(kept);
      expect(state.currentVideoId).toBe(first);
      expect([state.isShuffled, state.shuffledItems, state.repeatMode, state.replay]).toEqual([
        false,
        [],
        "none",
        false,
      ]);
    },
  );
});

interface EndCase {
  name: string;
  stored: string;
  bookmarked?: string;
  only?: boolean;
  repeat?: RepeatMode;
  start?: string;
  // each step: the current video and the position text after one end; "~" marks a restart
  ends: string[];
}

// Runs `advance` once per expected step and records "<current> <position>" (with "~" when the
// replay flag flipped, which makes the player start the video again).
function endSteps(state: QueueState, count: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const next = advance(state);
    const restarted = next.replay !== state.replay ? "~" : "";
    out.push(`${next.currentVideoId ?? "-"}${restarted} ${positionText(next)}`);
    state = next;
  }
  return out;
}

describe("end of a video without shuffle", () => {
  const cases: EndCase[] = [
    {
      name: "stored order after a bookmark, then stop",
      stored: "ABCD",
      bookmarked: "BD",
      ends: ["C 4 / 4", "D 2 / 4", "D 2 / 4"],
    },
    {
      name: "repeat all wraps to the first stored",
      stored: "ABCD",
      bookmarked: "BD",
      repeat: "all",
      start: "D",
      ends: ["A 3 / 4", "B 1 / 4"],
    },
    {
      name: "repeat one restarts in place",
      stored: "ABC",
      repeat: "one",
      start: "B",
      ends: ["B~ 2 / 3", "B~ 2 / 3"],
    },
    {
      name: "repeat all on one video restarts it",
      stored: "A",
      repeat: "all",
      ends: ["A~ 1 / 1", "A~ 1 / 1"],
    },
    { name: "repeat none on one video stays ended", stored: "A", ends: ["A 1 / 1"] },
    {
      name: "bookmarked-only goes through bookmarks",
      stored: "ABCDE",
      bookmarked: "BD",
      only: true,
      ends: ["D 2 / 2", "D 2 / 2"],
    },
    {
      name: "bookmarked-only with repeat all wraps",
      stored: "ABCDE",
      bookmarked: "BDE",
      only: true,
      repeat: "all",
      start: "D",
      ends: ["E 3 / 3", "B 1 / 3"],
    },
    {
      name: "bookmarked-only single bookmark with repeat all restarts",
      stored: "ABC",
      bookmarked: "B",
      only: true,
      repeat: "all",
      ends: ["B~ 1 / 1"],
    },
  ];
  it.each(cases)(
    "$name",
    ({ stored, bookmarked = "", only = false, repeat = "none", start, ends }) => {
      let state = { ...startQueue(videos(stored), marks(bookmarked), only), repeatMode: repeat };
      if (start) state = selectVideo(state, start);
      expect(endSteps(state, ends.length)).toEqual(ends);
    },
  );

  it("does nothing without a collection's videos", () => {
    const empty = startQueue([], new Map(), false);
    expect(advance(empty)).toBe(empty);
  });
});

describe("shuffle", () => {
  it("is Fisher-Yates from the back on the page's draws", () => {
    // i=3: j=floor(0.5*4)=2 -> ABDC; i=2: j=floor(0.9*3)=2 -> ABDC; i=1: j=floor(0*2)=0 -> BADC
    expect(ids(shuffleVideos(videos("ABCD"), draws([0.5, 0.9, 0])))).toBe("BADC");
    expect(ids(shuffleVideos(videos("A"), draws([])))).toBe("A");
    expect(ids(shuffleVideos([], draws([])))).toBe("");
  });

  it("puts the current video in front and keeps it current", () => {
    const state = selectVideo(startQueue(videos("ABCDEFGH"), new Map(), false), "C");
    const on = toggleShuffle(state, seeded(7));
    expect(on.isShuffled).toBe(true);
    expect(on.currentVideoId).toBe("C");
    expect(on.shuffledItems[0].id).toBe("C");
    expect([...ids(on.shuffledItems)].sort().join("")).toBe("ABCDEFGH");
    expect(ids(on.shuffledItems)).toBe(ids(toggleShuffle(state, seeded(7)).shuffledItems));
    // without bookmarks the list keeps stored order while playback follows the shuffle
    expect(ids(rowsOf(on))).toBe("ABCDEFGH");
  });

  it("plays the shuffled sequence and wraps to its start under repeat all", () => {
    const state = toggleShuffle(
      selectVideo(startQueue(videos("ABCD"), new Map(), false), "C"),
      draws([0.5, 0.9, 0]), // the rest ABD: i=2: j=1 -> ADB; i=1: j=1 -> ADB
    );
    expect(ids(state.shuffledItems)).toBe("CADB");
    expect(endSteps(state, 4)).toEqual(["A 1 / 4", "D 4 / 4", "B 2 / 4", "B 2 / 4"]);
    expect(endSteps({ ...state, currentVideoId: "B", repeatMode: "all" }, 1)).toEqual(["C 3 / 4"]);
  });

  it("switched off keeps the current video and goes on in stored order", () => {
    const on = toggleShuffle(
      selectVideo(startQueue(videos("ABCD"), new Map(), false), "B"),
      seeded(3),
    );
    const off = toggleShuffle(on);
    expect([off.isShuffled, off.shuffledItems, off.currentVideoId]).toEqual([false, [], "B"]);
    expect(advance(off).currentVideoId).toBe("C");
  });

  it("in bookmarked-only mode plays only bookmarked videos and lists them in shuffled order", () => {
    let state = startQueue(videos("ABCDEF"), marks("BDF"), true);
    state = toggleShuffle(state, seeded(11));
    expect(state.shuffledItems).toHaveLength(6);
    const played = [state.currentVideoId];
    for (let i = 0; i < 5; i++) {
      state = advance({ ...state, repeatMode: "all" });
      played.push(state.currentVideoId);
    }
    expect(played.every((id) => "BDF".includes(id!))).toBe(true);
    expect(new Set(played).size).toBe(3);
    expect(positionText(state)).not.toMatch(/^0 /);
    expect(ids(rowsOf(state))).toBe(ids(state.shuffledItems.filter((v) => "BDF".includes(v.id))));
  });
});

describe("repeat switch", () => {
  it("cycles none, all, one, none and clears the replay flag when leaving one", () => {
    let state = startQueue(videos("AB"), new Map(), false);
    const seen: [RepeatMode, boolean][] = [];
    for (let i = 0; i < 3; i++) {
      state = cycleRepeat(state);
      if (state.repeatMode === "one") state = advance(state); // one automatic restart
      seen.push([state.repeatMode, state.replay]);
    }
    expect(seen).toEqual([
      ["all", false],
      ["one", true],
      ["none", false],
    ]);
  });
});

describe("current-video correction and position", () => {
  it("a new bookmark moves the row up without changing the play sequence", () => {
    let state = selectVideo(startQueue(videos("ABCD"), new Map(), false), "C");
    expect(positionText(state)).toBe("3 / 4");
    state = setBookmarks(state, marks("C"));
    expect([state.currentVideoId, positionText(state), ids(rowsOf(state))]).toEqual([
      "C",
      "1 / 4",
      "CABD",
    ]);
    expect(advance(state).currentVideoId).toBe("D");
  });

  it.each([
    [
      "a removed bookmark in bookmarked-only mode moves to the first row",
      "ABCD",
      "BD",
      true,
      "B",
      "D",
      "D",
    ],
    ["the last bookmark removed leaves no current video", "ABCD", "B", true, "B", "", null],
    ["a current video still listed stays", "ABCD", "BD", false, "C", "D", "C"],
  ])("%s", (_name, stored, before, only, current, after, expected) => {
    const state = selectVideo(startQueue(videos(stored), marks(before), only), current);
    const changed = setBookmarks(state, marks(after));
    expect(changed.currentVideoId).toBe(expected);
  });

  it("reads 0 when the current video is not a row", () => {
    const state = { ...startQueue(videos("ABC"), new Map(), false), currentVideoId: "Z" };
    expect(positionText(state)).toBe("0 / 3");
    expect(positionText({ ...state, currentVideoId: null })).toBe("0 / 3");
  });
});

describe("refreshed videos", () => {
  it.each([
    ["keeps a current video that remains", "ABC", "B", "XBY", "B"],
    ["moves to the fresh first video when the current one left", "ABC", "B", "XY", "X"],
    ["has no current video when nothing came back", "ABC", "B", "", null],
    ["drops repeated fresh ids", "ABC", "A", "ZZA", "A"],
  ])("%s", (_name, stored, current, fresh, expected) => {
    const state = selectVideo(startQueue(videos(stored), new Map(), false), current);
    const next = replaceItems(state, videos(fresh));
    expect(next.currentVideoId).toBe(expected);
    expect(ids(next.items)).toBe([...new Set(fresh)].join(""));
  });

  it("keeps the shuffled order of remaining videos and lists every fresh one", () => {
    const state = toggleShuffle(
      selectVideo(startQueue(videos("ABCD"), new Map(), false), "C"),
      seeded(5),
    );
    const next = replaceItems(state, videos("ABCE"));
    expect(next.isShuffled).toBe(true);
    expect(ids(next.shuffledItems)).toBe(ids(state.shuffledItems).replace("D", "") + "E");
    expect([...ids(rowsOf(next))].sort().join("")).toBe("ABCE");
  });
});
