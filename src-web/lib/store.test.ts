import { fakeShell } from "@/test/fake-shell";
import {
  deleteChannel,
  deletePlaylist,
  findChannel,
  getBookmarks,
  getChannels,
  getPlaylists,
  getStarred,
  getTheme,
  markChannelRead,
  markPlaylistRead,
  saveBookmarks,
  saveStarred,
  toggleStar,
  IdTakenError,
  updateBookmarks,
  updateChannel,
  updatePlaylist,
  upsertChannel,
  upsertPlaylist,
  type CollectionRecord,
} from "./store";

const record = (id: string, extra: Partial<CollectionRecord> = {}): CollectionRecord => ({
  id,
  title: `title ${id}`,
  items: [{ id: `v-${id}`, title: "v", thumbnail: "t", duration: "1:00" }],
  unreadCount: 2,
  lastUpdated: 1,
  ...extra,
});

const stored = (key: string) => fakeShell.storeData().get(key);
const seed = (entries: Record<string, unknown>) => {
  for (const [key, value] of Object.entries(entries)) fakeShell.storeData().set(key, value);
};
const sets = (key: string) => fakeShell.callsOf("store:set").filter((c) => c.args.key === key);

describe("lists", () => {
  it("reads an absent or wrongly shaped list as empty", async () => {
    expect(await getPlaylists()).toEqual([]);
    for (const value of [null, false, 0, "", { id: "x" }, "PL"]) {
      seed({ channels: value });
      expect(await getChannels()).toEqual([]);
    }
    seed({ channels: [record("a"), "junk", null, { title: "no id" }] });
    expect((await getChannels()).map((r) => r.id)).toEqual(["a"]);
  });

  it.each([
    {
      name: "upsert of a new id appends",
      before: [record("a"), record("b")],
      act: () => upsertPlaylist(record("c")),
      after: [record("a"), record("b"), record("c")],
    },
    {
      name: "upsert of a stored id replaces the first such record in place",
      before: [record("a"), record("b"), record("b", { title: "second b" })],
      act: () => upsertPlaylist(record("b", { title: "new" })),
      after: [record("a"), record("b", { title: "new" }), record("b", { title: "second b" })],
    },
    {
      name: "mark read clears only the first matching record",
      before: [record("a"), record("a")],
      act: () => markPlaylistRead("a"),
      after: [record("a", { unreadCount: 0 }), record("a")],
    },
    {
      name: "mark read of a missing id writes the list back unchanged",
      before: undefined,
      act: () => markPlaylistRead("zzz"),
      after: [],
    },
    {
      name: "delete removes only the first matching record",
      before: [record("a"), record("b"), record("a", { title: "dup" })],
      act: () => deletePlaylist("a"),
      after: [record("b"), record("a", { title: "dup" })],
    },
    // what an accessor cannot read, it writes back as it found it
    {
      name: "upsert keeps the entries it cannot read",
      before: ["junk", record("a"), null, { title: "no id" }, { id: 7 }],
      act: () => upsertPlaylist(record("b")),
      after: ["junk", record("a"), null, { title: "no id" }, { id: 7 }, record("b")],
    },
    {
      name: "mark read keeps the entries it cannot read",
      before: [{ title: "no id", unreadCount: 4 }, record("a")],
      act: () => markPlaylistRead("a"),
      after: [{ title: "no id", unreadCount: 4 }, record("a", { unreadCount: 0 })],
    },
    {
      name: "delete keeps the entries it cannot read",
      before: [record("a"), [1, 2], record("b")],
      act: () => deletePlaylist("a"),
      after: [[1, 2], record("b")],
    },
    {
      name: "update keeps the entries it cannot read",
      before: [false, record("a")],
      act: () => updatePlaylist("a", (r) => ({ ...r, title: "new" })),
      after: [false, record("a", { title: "new" })],
    },
  ])("$name", async ({ before, act, after }) => {
    if (before) seed({ playlists: before });
    await act();
    expect(stored("playlists")).toEqual(after);
  });

  it("saves at once after a delete, and neither writes nor saves for a missing id", async () => {
    seed({ channels: [record("a")] });
    await deleteChannel("missing");
    expect([sets("channels").length, fakeShell.saves()]).toEqual([0, 0]);
    await deleteChannel("a");
    expect([sets("channels").length, fakeShell.saves()]).toEqual([1, 1]);
    expect(stored("channels")).toEqual([]);
  });

  it("finds the first record with the exact id", async () => {
    seed({ channels: [record("UCa", { title: "first" }), record("UCa", { title: "second" })] });
    expect((await findChannel("UCa"))?.title).toBe("first");
    expect(await findChannel("uca")).toBeUndefined();
  });

  it("keeps stars and bookmarks when a collection is deleted", async () => {
    seed({ playlists: [record("a")] });
    await toggleStar("a", "A", "playlist");
    await saveBookmarks(new Map([["v-a", { createdAt: 5 }]]));
    await deletePlaylist("a");
    expect((await getStarred()).has("a")).toBe(true);
    expect((await getBookmarks()).has("v-a")).toBe(true);
  });

  it("lets overlapping changes of one list all survive", async () => {
    seed({ channels: [record("a"), record("b")] });
    await Promise.all([
      upsertChannel(record("c")),
      markChannelRead("a"),
      upsertChannel(record("d")),
      deleteChannel("b"),
      markChannelRead("c"),
    ]);
    expect(stored("channels")).toEqual([
      record("a", { unreadCount: 0 }),
      record("c", { unreadCount: 0 }),
      record("d"),
    ]);
  });

  it("goes on with later changes after one fails, passing the failure text through", async () => {
    fakeShell.failNext("store:set", "disk full");
    const failed = upsertPlaylist(record("a"));
    const next = upsertPlaylist(record("b"));
    await expect(failed).rejects.toBe("disk full");
    await next;
    expect(stored("playlists")).toEqual([record("b")]);
  });

  it("refuses an update that would give a record the id of another", async () => {
    seed({ channels: [record("a"), record("b")] });
    const moving = updateChannel("a", (r) => ({ ...r, id: "b" }));
    await expect(moving).rejects.toBeInstanceOf(IdTakenError);
    expect(sets("channels")).toHaveLength(0);
    await updateChannel("a", (r) => ({ ...r, id: "c" }));
    expect(stored("channels")).toEqual([{ ...record("a"), id: "c" }, record("b")]);
  });

  it("updates a stored record in place but never brings back a deleted one", async () => {
    seed({ playlists: [record("a"), record("b")] });
    const deleting = deletePlaylist("a");
    const updated = updatePlaylist("a", (r) => ({ ...r, unreadCount: 9 }));
    const other = updatePlaylist("b", (r) => ({ ...r, unreadCount: r.unreadCount + 1 }));
    await Promise.all([deleting, updated, other]);
    expect(await updated).toBeUndefined();
    expect(stored("playlists")).toEqual([record("b", { unreadCount: 3 })]);
  });
});

describe("maps", () => {
  it("reads pairs in order; a repeated id keeps its first place and its last value", async () => {
    seed({
      bookmarks: [
        ["v1", { createdAt: 1 }],
        ["v2", { createdAt: 2 }],
        ["v1", { createdAt: 3 }],
        "junk",
      ],
    });
    expect([...(await getBookmarks())]).toEqual([
      ["v1", { createdAt: 3 }],
      ["v2", { createdAt: 2 }],
    ]);
  });

  it("reads a star element by its first member and writes one-member objects back", async () => {
    seed({ starred: [{ a: { createdAt: 1, title: "A", type: "playlist" }, b: {} }] });
    expect([...(await getStarred()).keys()]).toEqual(["a"]);
    await toggleStar("c", "C", "channel");
    expect(stored("starred")).toEqual([
      { a: { createdAt: 1, title: "A", type: "playlist" } },
      { c: { createdAt: expect.any(Number), title: "C", type: "channel" } },
    ]);
  });

  // what an accessor cannot read, it writes back as it found it, after the same neighbour
  const star = (id: string) => ({ [id]: { createdAt: 1, title: id, type: "playlist" } });
  const mark = (id: string, createdAt = 1) => [id, { createdAt }];
  it.each([
    {
      name: "starring keeps the elements it cannot read",
      key: "starred",
      before: [7, star("a"), {}, { x: "no entry" }, null, [star("b")]],
      act: () => toggleStar("c", "c", "playlist"),
      after: [
        7,
        star("a"),
        {},
        { x: "no entry" },
        null,
        [star("b")],
        { c: { createdAt: expect.any(Number), title: "c", type: "playlist" } },
      ],
    },
    {
      name: "unstarring keeps them, after the nearest element that stays",
      key: "starred",
      before: ["lead", star("a"), "after a", star("b"), "after b", star("c")],
      act: () => toggleStar("b", "b", "playlist"),
      after: ["lead", star("a"), "after a", "after b", star("c")],
    },
    {
      name: "unstarring the first moves what followed it to the start",
      key: "starred",
      before: [star("a"), { "": 1 }, star("b")],
      act: () => toggleStar("a", "a", "playlist"),
      after: [{ "": 1 }, star("b")],
    },
    {
      name: "saving stars keeps them",
      key: "starred",
      before: [star("a"), false],
      act: () => saveStarred(new Map()),
      after: [false],
    },
    {
      name: "bookmarking keeps the pairs it cannot read",
      key: "bookmarks",
      before: [mark("v1"), ["v2"], [3, { createdAt: 1 }], "junk", ["v4", "not an entry"]],
      act: () => updateBookmarks((b) => b.set("v5", { createdAt: 5 })),
      after: [
        mark("v1"),
        ["v2"],
        [3, { createdAt: 1 }],
        "junk",
        ["v4", "not an entry"],
        mark("v5", 5),
      ],
    },
    {
      name: "removing a bookmark keeps them",
      key: "bookmarks",
      before: [mark("v1"), { v2: { createdAt: 1 } }, mark("v2"), ["v3", null], mark("v4")],
      act: () => updateBookmarks((b) => b.delete("v2")),
      after: [mark("v1"), { v2: { createdAt: 1 } }, ["v3", null], mark("v4")],
    },
    {
      name: "a repeated id is written once, with what followed either copy",
      key: "bookmarks",
      before: [mark("v1", 1), "x", mark("v2"), mark("v1", 3), "y"],
      act: () => updateBookmarks(() => {}),
      after: [mark("v1", 3), "x", "y", mark("v2")],
    },
    {
      name: "saving a map read earlier keeps them",
      key: "bookmarks",
      before: [[], mark("v1")],
      act: () => saveBookmarks(new Map([["v9", { createdAt: 9 }]])),
      after: [[], mark("v9", 9)],
    },
  ])("$name", async ({ key, before, act, after }) => {
    seed({ [key]: before });
    await act();
    expect(stored(key)).toEqual(after);
  });

  it("toggles a star off and back on at the end with a new time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      vi.setSystemTime(1000);
      seed({ starred: [{ a: { createdAt: 1, title: "A", type: "playlist" } }] });
      expect(await toggleStar("x", "X", "playlist")).toBe(true);
      expect(await toggleStar("a", "A", "playlist")).toBe(false);
      vi.setSystemTime(2000);
      expect(await toggleStar("a", "A2", "playlist")).toBe(true);
      expect(stored("starred")).toEqual([
        { x: { createdAt: 1000, title: "X", type: "playlist" } },
        { a: { createdAt: 2000, title: "A2", type: "playlist" } },
      ]);
      const both = await Promise.all([
        toggleStar("y", "Y", "channel"),
        toggleStar("z", "Z", "channel"),
      ]);
      expect(both).toEqual([true, true]);
      expect((stored("starred") as object[]).length).toBe(4);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("theme", () => {
  it.each([
    [undefined, "system"],
    ["", "system"],
    [null, "system"],
    [3, "system"],
    ["dark", "dark"],
    ["purple", "purple"],
  ])("stored %j reads as %j", async (value, expected) => {
    if (value !== undefined) seed({ theme: value });
    expect(await getTheme()).toBe(expected);
  });
});

describe("opening", () => {
  it("opens app-data.json with auto-save; a failed opening fails every accessor", async () => {
    vi.resetModules();
    const shell = (await import("@/test/fake-shell")).installFakeShell();
    shell.failNext("store:load", "permission denied");
    const fresh = await import("./store");
    await expect(fresh.getPlaylists()).rejects.toBe("permission denied");
    await expect(fresh.toggleStar("a", "A", "playlist")).rejects.toBe("permission denied");
    await expect(fresh.getTheme()).rejects.toBe("permission denied");
    expect(shell.callsOf("store:load")).toEqual([
      { op: "store:load", args: { path: "app-data.json", autoSave: true } },
    ]);
  });
});
