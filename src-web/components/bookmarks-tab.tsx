import * as React from "react";
import { cn } from "@/components/ui/cn";
import { SidebarMenuButton, SidebarMenuItem } from "@/components/ui/sidebar";
import { collectionRows, type AggregatedBookmark, type BookmarkRow } from "@/lib/bookmarks";
import type { CollectionType } from "@/lib/store";

export interface BookmarksTabProps {
  entries: AggregatedBookmark[];
  loading: boolean;
  onScreen: { type: CollectionType; id: string } | undefined;
  onOpen(type: CollectionType, id: string): void;
}

function Section({
  label,
  rows,
  className,
  props,
}: {
  label: string;
  rows: BookmarkRow[];
  className?: string;
  props: BookmarksTabProps;
}) {
  if (rows.length === 0) return null;
  return (
    <div data-slot="bookmark-section" className={className}>
      <div className="my-1 px-2 text-xs text-sidebar-foreground/50">{label}</div>
      {rows.map(({ entry, count }) => {
        const active = props.onScreen?.type === entry.type && props.onScreen.id === entry.data.id;
        return (
          <SidebarMenuItem key={entry.id}>
            <SidebarMenuButton
              data-slot="bookmark-row"
              data-collection-id={entry.data.id}
              className={cn("mb-0.5 w-full cursor-default", active && "bg-sidebar-accent")}
              onClick={() => props.onOpen(entry.type, entry.data.id)}
            >
              <span className="line-clamp-1 flex-1">{entry.title}</span>
              <span className="ml-2 text-xs text-foreground/50">{count}</span>
            </SidebarMenuButton>
          </SidebarMenuItem>
        );
      })}
    </div>
  );
}

export function BookmarksTab(props: BookmarksTabProps) {
  const rows = React.useMemo(() => collectionRows(props.entries), [props.entries]);
  if (props.loading) return <div data-slot="list-loading" className="py-2" />;
  return (
    <>
      <Section
        label="Playlists"
        className="mb-4"
        rows={rows.filter((row) => row.entry.type === "playlist")}
        props={props}
      />
      <Section
        label="Channels"
        rows={rows.filter((row) => row.entry.type === "channel")}
        props={props}
      />
    </>
  );
}
