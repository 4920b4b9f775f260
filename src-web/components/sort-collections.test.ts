import type { CollectionRecord, Starred } from "@/lib/store";
import { sortCollections, type SortOrder } from "./sort-collections";

const rec = (id: string, title = id): CollectionRecord => ({
  id,
  title,
  items: [],
  unreadCount: 0,
  lastUpdated: 0,
});
const stars = (...ids: string[]): Starred =>
  new Map(ids.map((id) => [id, { createdAt: 1, title: id, type: "playlist" as const }]));

// Stored order: the order of first addition.
const stored = [
  rec("b", "Banana"),
  rec("a", "apple"),
  rec("c", "Cherry"),
  rec("e", ""),
  rec("d", "date"),
];

describe("sortCollections", () => {
  it.each<[SortOrder, string[], string[]]>([
    ["newest", [], ["d", "e", "c", "a", "b"]],
    ["oldest", [], ["b", "a", "c", "e", "d"]],
    ["az", [], ["a", "b", "c", "d", "e"]],
    ["newest", ["a", "c"], ["c", "a", "d", "e", "b"]],
    ["oldest", ["d", "b"], ["b", "d", "a", "c", "e"]],
    ["az", ["e", "c"], ["c", "e", "a", "b", "d"]],
  ])("%s with stars %j gives %j", (order, starred, expected) => {
    expect(sortCollections(stored, order, stars(...starred)).map((r) => r.id)).toEqual(expected);
  });

  it("leaves the stored list as it was", () => {
    const list = [...stored];
    sortCollections(list, "az", stars("d"));
    expect(list).toEqual(stored);
  });

  it("puts several empty titles last under A-Z, keeping their stored order", () => {
    const list = [rec("x", ""), rec("y", "Zed"), rec("z", ""), rec("w", "alpha")];
    expect(sortCollections(list, "az", new Map()).map((r) => r.id)).toEqual(["w", "y", "x", "z"]);
  });
});
