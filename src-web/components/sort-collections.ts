import type { CollectionRecord, Starred } from "@/lib/store";

export type SortOrder = "newest" | "oldest" | "az";

// Empty titles sort after every other title, so "az" stays a total order.
function byTitle(a: string, b: string): number {
  if (a === "" || b === "") return (a === "" ? 1 : 0) - (b === "" ? 1 : 0);
  return a.localeCompare(b);
}

/** A sorted copy: starred collections first, then by `order` within each block. */
export function sortCollections(
  list: CollectionRecord[],
  order: SortOrder,
  starred: Starred,
): CollectionRecord[] {
  const indexed = list.map((record, index) => ({ record, index }));
  indexed.sort((a, b) => {
    const starA = starred.has(a.record.id) ? 0 : 1;
    const starB = starred.has(b.record.id) ? 0 : 1;
    if (starA !== starB) return starA - starB;
    switch (order) {
      case "newest":
        return b.index - a.index;
      case "oldest":
        return a.index - b.index;
      case "az":
        return byTitle(String(a.record.title ?? ""), String(b.record.title ?? ""));
    }
  });
  return indexed.map(({ record }) => record);
}
