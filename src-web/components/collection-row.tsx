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
  onOpen(): void;
  onStar(event: React.MouseEvent): void;
  onMenu(event: React.MouseEvent): void;
}

export function CollectionRow({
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
          onClick={onOpen}
          onContextMenu={onMenu}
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
              starred ? "text-yellow-400" : "text-foreground/50 opacity-0 group-hover/row:opacity-100",
            )}
            onClick={onStar}
          >
            <Star size={14} fill={starred ? "currentColor" : "none"} />
          </button>
        </div>
      </SidebarMenuButton>
    </SidebarMenuItem>
  );
}
