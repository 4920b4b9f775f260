import { cn } from "./cn";

describe("cn", () => {
  it.each([
    [["px-2", "px-4"], "px-4"],
    [["h-9", "sidebar-tabs-list"], "h-9 sidebar-tabs-list"],
    [["a", false, null, undefined, "", "b"], "a b"],
    [["a", ["b", { c: true, d: false }]], "a b c"],
    [["bg-muted p-[3px]", "bg-background p-2"], "bg-background p-2"],
  ])("%j gives %j", (inputs, expected) => {
    expect(cn(...inputs)).toBe(expected);
  });
});
