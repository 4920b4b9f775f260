import { keyPath, requiredText, valueAt } from "./key-path";

describe("valueAt", () => {
  const data = {
    a: { b: [{ c: 1 }, { c: 2 }, { d: null }] },
    overlays: [{ other: {} }, { bottom: { badges: [{}, { badge: { text: "4:20" } }] } }],
    empty: [],
  };
  it.each<[string, unknown]>([
    ["a.b[0].c", 1],
    ["a.b[-1].d", undefined],
    ["a.b[-3].c", 1],
    ["a.b[3].c", undefined],
    ["a.b.c", undefined],
    ["a.b[0].c.d", undefined],
    ["overlays[*].bottom.badges[*].badge.text", "4:20"],
    ["empty[*].x", undefined],
    ["a[*]", undefined],
    ["missing.path", undefined],
  ])("%s", (path, expected) => {
    expect(valueAt(data, keyPath(path))).toEqual(expected);
  });
});

describe("requiredText", () => {
  it("names the path it could not follow", () => {
    expect(() => requiredText({ a: {} }, keyPath("a.b[0]"), "page")).toThrow(
      "The site's page has no a.b[0]",
    );
    expect(() => requiredText({ a: 1 }, keyPath("a"), "page")).toThrow(
      "The site's page has no text at a",
    );
  });
});
