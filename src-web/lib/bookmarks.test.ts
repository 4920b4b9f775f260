import { fakeShell } from "@/test/fake-shell";
import { aggregateBookmarks, collectionRows } from "./bookmarks";
import type { CollectionRecord } from "./store";

const video = (id: string) => ({ id, title: id, thumbnail: "", duration: "1:00" });
const rec = (id: string, title: string, ...videos: string[]): CollectionRecord => ({
  id,
  title,
  items: videos.map(video),
  unreadCount: 0,
  lastUpdated: 0,
});

function seed(
  bookmarks: [string, number][],
  playlists: CollectionRecord[],
  channels: CollectionRecord[],
) {
  const data = fakeShell.storeData();
  data.set(
    "bookmarks",
    bookmarks.map(([id, createdAt]) => [id, { createdAt }]),
  );
  data.set("playlists", playlists);
  data.set("channels", channels);
}

const summary = async () =>
  collectionRows(await aggregateBookmarks()).map(({ entry, count }) => [
    entry.type,
    entry.data.id,
    entry.title,
    count,
  ]);

describe("aggregateBookmarks and its rows", () => {
  it.each<[string, [string, number][], CollectionRecord[], CollectionRecord[], unknown[]]>([
    [
      "a video in a playlist and a channel counts for the playlist",
      [["v1", 10]],
      [rec("PL1", "Mix", "v1")],
      [rec("UC1", "Chan", "v1")],
      [["playlist", "PL1", "Mix", 1]],
    ],
    [
      "a video in two playlists counts for the one added first",
      [["v1", 10]],
      [rec("PL1", "First", "v1"), rec("PL2", "Second", "v1")],
      [],
      [["playlist", "PL1", "First", 1]],
    ],
    [
      "a bookmark in no stored collection is left out",
      [
        ["gone", 30],
        ["v2", 10],
      ],
      [],
      [rec("UC1", "Chan", "v2")],
      [["channel", "UC1", "Chan", 1]],
    ],
    [
      "collections are placed by their newest bookmark and count their own videos",
      [
        ["a1", 1],
        ["b1", 2],
        ["a2", 3],
        ["c1", 2],
      ],
      [rec("PLA", "A", "a1", "a2"), rec("PLB", "B", "b1")],
      [rec("UCC", "C", "c1", "a1")],
      [
        ["playlist", "PLA", "A", 2],
        ["playlist", "PLB", "B", 1],
        ["channel", "UCC", "C", 1],
      ],
    ],
    [
      "equal times keep the stored order of the bookmarks",
      [
        ["c1", 5],
        ["b1", 5],
      ],
      [rec("PLB", "B", "b1")],
      [rec("UCC", "C", "c1")],
      [
        ["channel", "UCC", "C", 1],
        ["playlist", "PLB", "B", 1],
      ],
    ],
  ])("%s", async (_, bookmarks, playlists, channels, expected) => {
    seed(bookmarks, playlists, channels);
    expect(await summary()).toEqual(expected);
  });

  it("keeps a playlist and a channel of the same id apart", async () => {
    seed(
      [
        ["v1", 2],
        ["v2", 1],
      ],
      [rec("X", "List", "v1")],
      [rec("X", "Chan", "v2")],
    );
    expect(await summary()).toEqual([
      ["playlist", "X", "List", 1],
      ["channel", "X", "Chan", 1],
    ]);
  });

  it("passes a failing store read on", async () => {
    fakeShell.failNext("store:get", "disk gone");
    await expect(aggregateBookmarks()).rejects.toBe("disk gone");
  });
});
