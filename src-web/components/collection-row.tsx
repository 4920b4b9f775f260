import * as React from "react";
import { Star } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { SidebarMenuButton, SidebarMenuItem } from "@/components/ui/sidebar";
import type { CollectionRecord, CollectionType } from "@/lib/store";

export interface CollectionRowProps {
  record: CollectionRecord;
  type: CollectionType;
  starred: boolean;
  onScreen: boolean;
  onOpen(id: string): void;
  onStar(event: React.MouseEvent, record: CollectionRecord): void;
  onMenu(event: React.MouseEvent, id: string): void;
}

// A list holds hundreds of rows: a row draws again only when its own props change.
export const CollectionRow = React.memo(function CollectionRow({
  record,
  type,
  starred,
  onScreen,
  onOpen,
  onStar,
  onMenu,
}: CollectionRowProps) {
  return (
    <SidebarMenuItem>
      <SidebarMenuButton
        asChild
        className={cn("group/row mb-0.5 w-full cursor-default", onScreen && "bg-sidebar-accent")}
      >
        <div
          data-slot="collection-row"
          data-collection-type={type}
          data-collection-id={record.id}
          data-on-screen={onScreen}
          onClick={() => onOpen(record.id)}
          onContextMenu={(event) => onMenu(event, record.id)}
        >
          <span className={cn("line-clamp-1 flex-1", record.unreadCount > 0 && "font-bold")}>
            {record.title}
          </span>
          <button
            type="button"
            aria-label={starred ? "Unstar" : "Star"}
            aria-pressed={starred}
            className={cn(
              "shrink-0 cursor-default",
              starred
                ? "text-yellow-400"
                : "text-foreground/50 opacity-0 group-hover/row:opacity-100",
            )}
            onClick={(event) => onStar(event, record)}
          >
            <Star size={14} fill={starred ? "currentColor" : "none"} />
          </button>
        </div>
      </SidebarMenuButton>
    </SidebarMenuItem>
  );
});
