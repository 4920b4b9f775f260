import * as React from "react";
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
  isCurrent: boolean;
  onSelect: (videoId: string) => void;
  onToggleBookmark: (videoId: string) => void;
}

// Rows off screen skip layout and paint (their size is estimated), and a change of the current
// video re-renders only the two rows it concerns, so thousands of rows stay cheap.
const VideoRow = React.memo(function VideoRow({
  row,
  position,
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
      className={cn(
        "group flex flex-row items-center gap-4 rounded p-2 hover:bg-accent [contain-intrinsic-size:auto_5rem] [content-visibility:auto]",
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

export function VideoList({ rows, currentVideoId, onSelect, onToggleBookmark }: VideoListProps) {
  return (
    <div data-slot="video-list" className="min-h-0 w-full max-w-[800px] flex-1 overflow-y-auto px-4 pb-4">
      <div className="flex flex-col gap-4">
        {rows.map((row, index) => (
          <VideoRow
            key={row.id}
            row={row}
            position={index + 1}
            isCurrent={row.id === currentVideoId}
            onSelect={onSelect}
            onToggleBookmark={onToggleBookmark}
          />
        ))}
      </div>
    </div>
  );
}
