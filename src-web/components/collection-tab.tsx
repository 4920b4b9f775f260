import * as React from "react";
import { ArrowUpDown, ChevronDown, Loader, RefreshCw } from "lucide-react";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { cn } from "@/components/ui/cn";
import type { CollectionRecord, CollectionType, Starred } from "@/lib/store";
import { CollectionRow } from "./collection-row";
import { sortCollections, type SortOrder } from "./sort-collections";

const orders: [SortOrder, string][] = [
  ["newest", "(Date Added) Newest"],
  ["oldest", "(Date Added) Oldest"],
  ["az", "A-Z"],
];

export interface CollectionTabProps {
  type: CollectionType;
  list: CollectionRecord[];
  starred: Starred;
  loading: boolean;
  sortOrder: SortOrder;
  onSort(order: SortOrder): void;
  refreshing: boolean;
  onRefresh(): void;
  onScreenId: string | undefined;
  onOpen(id: string): void;
  onStar(event: React.MouseEvent, record: CollectionRecord): void;
  onMenu(event: React.MouseEvent, id: string): void;
}

export function CollectionTab(props: CollectionTabProps) {
  const { type, list, starred, sortOrder } = props;
  const sorted = React.useMemo(
    () => sortCollections(list, sortOrder, starred),
    [list, sortOrder, starred],
  );

  return (
    <>
      {list.length > 0 && (
        <div className="mb-2 flex flex-row items-center justify-between p-1">
          <DropdownMenu>
            <DropdownMenuTrigger
              className={cn(
                "flex flex-row items-center gap-1 text-xs text-sidebar-foreground/80",
                "hover:text-sidebar-foreground",
                type === "playlist" && "focus:outline-none",
              )}
            >
              <ArrowUpDown size={14} />
              Sort
              <ChevronDown size={14} />
            </DropdownMenuTrigger>
            <DropdownMenuContent sideOffset={4}>
              {orders.map(([order, label]) => (
                <DropdownMenuItem key={order} onClick={() => props.onSort(order)}>
                  {label}
                </DropdownMenuItem>
              ))}
            </DropdownMenuContent>
          </DropdownMenu>
          <button
            type="button"
            aria-label={type === "playlist" ? "Refresh playlists" : "Refresh channels"}
            className="text-foreground/50 hover:text-foreground"
            disabled={props.refreshing}
            onClick={props.onRefresh}
          >
            {props.refreshing ? (
              <Loader size={14} className="animate-spin" />
            ) : (
              <RefreshCw size={14} />
            )}
          </button>
        </div>
      )}
      {props.loading ? (
        <div data-slot="list-loading" className="py-2" />
      ) : (
        sorted.map((record) => (
          <CollectionRow
            key={record.id}
            record={record}
            type={type}
            starred={starred.has(record.id)}
            onScreen={props.onScreenId === record.id}
            onOpen={props.onOpen}
            onStar={props.onStar}
            onMenu={props.onMenu}
          />
        ))
      )}
    </>
  );
}
