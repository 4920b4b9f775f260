import { fireEvent, render } from "@testing-library/react";
import type { Row } from "./play-queue";
import { VideoList } from "./video-list";

const rows: Row[] = Array.from({ length: 2000 }, (_, i) => ({
  id: `v${i}`,
  title: `Video ${i}`,
  thumbnail: `https://i.ytimg.com/vi/v${i}/default.jpg`,
  duration: "1:00",
  isBookmarked: false,
  originalIndex: i,
}));

const shownIds = () => [...document.querySelectorAll("[data-slot=video-row]")].map((row) => row.id);

let scrolls: number[];
beforeEach(() => {
  scrolls = [];
  // jsdom lays nothing out: an 800px list of 5rem rows 1rem apart (96px a row)
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(2000 * 96);
  HTMLElement.prototype.scrollTo = function (
    this: HTMLElement,
    options?: ScrollToOptions | number,
  ) {
    const top = typeof options === "number" ? options : (options?.top ?? 0);
    scrolls.push(top);
    this.scrollTop = top;
    this.dispatchEvent(new Event("scroll"));
  } as typeof HTMLElement.prototype.scrollTo;
});
afterEach(() => vi.restoreAllMocks());

const list = (currentVideoId: string | null, onSelect = vi.fn()) => (
  <VideoList
    rows={rows}
    currentVideoId={currentVideoId}
    onSelect={onSelect}
    onToggleBookmark={vi.fn()}
  />
);

describe("video list", () => {
  it("puts only the rows near the visible part in the page, with their positions", () => {
    render(list("v0"));
    const ids = shownIds();
    expect(ids[0]).toBe("video-item-v0");
    expect(ids.length).toBeGreaterThan(8);
    expect(ids.length).toBeLessThan(30);
    expect(document.querySelector("[data-slot=video-list] > div")).toHaveStyle({
      height: `${2000 * 96 - 16}px`,
    });
  });

  it("brings a new current row to the middle of the list and shows it", async () => {
    const onSelect = vi.fn();
    const { rerender } = render(list("v0", onSelect));
    rerender(list("v1500", onSelect));
    // its top at 1500 rows down, less half of what the list shows beside it
    await vi.waitFor(() => expect(scrolls.at(-1)).toBe(1500 * 96 - (800 - 80) / 2));
    await vi.waitFor(() => expect(shownIds()).toContain("video-item-v1500"));
    const current = document.getElementById("video-item-v1500")!;
    expect(current).toHaveAttribute("data-current");
    expect(current).toHaveTextContent("1501");
    fireEvent.click(document.getElementById("video-item-v1501")!);
    expect(onSelect).toHaveBeenCalledWith("v1501");
  });

  it("does not move when the rows change but the current video does not", () => {
    const { rerender } = render(list("v0"));
    const before = scrolls.length;
    rerender(
      <VideoList
        rows={[...rows].reverse()}
        currentVideoId="v0"
        onSelect={vi.fn()}
        onToggleBookmark={vi.fn()}
      />,
    );
    expect(scrolls.length).toBe(before);
  });
});
