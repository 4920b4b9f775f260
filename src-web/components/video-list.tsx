import * as React from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Bookmark } from "lucide-react";
import type { Row } from "@/components/play-queue";
import { cn } from "@/components/ui/cn";

export interface VideoListProps {
  rows: readonly Row[];
  currentVideoId: string | null;
  onSelect: (videoId: string) => void;
  onToggleBookmark: (videoId: string) => void;
}

interface VideoRowProps {
  row: Row;
  position: number;
  top: number;
  isCurrent: boolean;
  onSelect: (videoId: string) => void;
  onToggleBookmark: (videoId: string) => void;
}

const VideoRow = React.memo(function VideoRow({
  row,
  position,
  top,
  isCurrent,
  onSelect,
  onToggleBookmark,
}: VideoRowProps) {
  return (
    <div
      id={`video-item-${row.id}`}
      data-slot="video-row"
      data-current={isCurrent || undefined}
      onClick={() => onSelect(row.id)}
      style={{ transform: `translateY(${top}px)` }}
      className={cn(
        "group absolute left-0 top-0 flex h-20 w-full flex-row items-center gap-4 rounded p-2 hover:bg-accent",
        isCurrent && "bg-accent",
      )}
    >
      <div className="w-6 shrink-0 text-center text-sm text-muted-foreground">{position}</div>
      {row.thumbnail ? (
        <img
          src={row.thumbnail}
          alt={row.title}
          loading="lazy"
          decoding="async"
          className="h-16 w-24 shrink-0 rounded object-cover"
        />
      ) : (
        <div className="h-16 w-24 shrink-0 rounded bg-muted" />
      )}
      <div className="min-w-0 flex-1 cursor-default select-none">
        <div className="line-clamp-2 leading-5">{row.title}</div>
        <div className="text-sm text-gray-500">{row.duration}</div>
      </div>
      <button
        type="button"
        aria-label="Bookmark"
        aria-pressed={row.isBookmarked}
        onClick={(event) => {
          event.stopPropagation();
          onToggleBookmark(row.id);
        }}
        className={cn(
          "shrink-0 rounded p-1 hover:bg-accent-foreground/10",
          !row.isBookmarked && "opacity-0 group-hover:opacity-100",
        )}
      >
        <Bookmark size={20} strokeWidth={1} fill={row.isBookmarked ? "#ccc" : "none"} />
      </button>
    </div>
  );
});

const remPx = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

// Only the rows in and near the visible part of the list are in the page, each 5rem high with
// 1rem between, so a collection of thousands opens and scrolls as fast as one of a few dozen.
// A change of the current video re-renders only the two rows it concerns.
export function VideoList({ rows, currentVideoId, onSelect, onToggleBookmark }: VideoListProps) {
  const scroller = React.useRef<HTMLDivElement>(null);
  const rem = React.useMemo(remPx, []);
  const list = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 5 * rem,
    gap: rem,
    overscan: 6,
    getItemKey: (index) => rows[index].id,
  });

  // The current row is brought to the middle of the list, also when it is not in the page yet.
  const current = rows.findIndex((row) => row.id === currentVideoId);
  React.useEffect(() => {
    if (current >= 0) list.scrollToIndex(current, { align: "center", behavior: "smooth" });
    // only a change of the current video moves the list, not a re-ordering of the rows
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentVideoId]);

  return (
    <div
      ref={scroller}
      data-slot="video-list"
      className="min-h-0 w-full max-w-[800px] flex-1 overflow-y-auto px-4 pb-4"
    >
      <div className="relative w-full" style={{ height: list.getTotalSize() }}>
        {list.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <VideoRow
              key={item.key}
              row={row}
              position={item.index + 1}
              top={item.start}
              isCurrent={row.id === currentVideoId}
              onSelect={onSelect}
              onToggleBookmark={onToggleBookmark}
            />
          );
        })}
      </div>
    </div>
  );
}
