import * as React from "react";
import { useRouterState } from "@tanstack/react-router";
import { Bookmark, CircleUserRound, List, PanelLeft } from "lucide-react";
import { DRAG_REGION_ATTRIBUTE } from "@shell/page/window";
import {
  Sidebar,
  SidebarContent,
  SidebarGroup,
  SidebarGroupContent,
  SidebarMenu,
} from "@/components/ui/sidebar";
import { useSidebar } from "@/components/ui/sidebar-provider";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { CollectionRecord, CollectionType } from "@/lib/store";
import { AddDialog } from "./add-dialog";
import { BookmarksTab } from "./bookmarks-tab";
import { showCollectionMenu } from "./collection-menu";
import { CollectionTab } from "./collection-tab";
import { useAddCollection } from "./use-add-collection";
import { useCollectionLists, type SidebarTab } from "./use-collection-lists";
import { useDeleteEvents } from "./use-delete-events";
import { useRefreshSchedule } from "./use-refresh-schedule";

const tabs = [
  { value: "playlists", label: "Playlists", Icon: List },
  { value: "channels", label: "Channels", Icon: CircleUserRound },
  { value: "bookmarks", label: "Bookmarks", Icon: Bookmark },
] as const;

interface RouteFocus {
  onScreen?: { type: CollectionType; id: string };
  bookmarks: boolean;
}

// The collection on screen, whatever its bookmarked-only flag, and whether /bookmarks is active.
// Selected as one text, so the sidebar draws again only when one of them changes, not at every
// step of a navigation.
function useRouteFocus(): RouteFocus {
  const key = useRouterState({
    select: (state) => {
      const focus: RouteFocus = { bookmarks: false };
      for (const match of state.matches) {
        const params = match.params as Record<string, string>;
        if (match.routeId === "/playlist/$playlistId")
          focus.onScreen = { type: "playlist", id: params.playlistId };
        else if (match.routeId === "/channel/$channelId")
          focus.onScreen = { type: "channel", id: params.channelId };
        else if (match.routeId === "/bookmarks") focus.bookmarks = true;
      }
      return JSON.stringify(focus);
    },
  });
  return React.useMemo(() => JSON.parse(key) as RouteFocus, [key]);
}

export function AppSidebar({ footer }: { footer?: React.ReactNode }) {
  const { toggleSidebar } = useSidebar();
  const lists = useCollectionLists();
  const add = useAddCollection(lists);
  const route = useRouteFocus();

  const refresh = useRefreshSchedule({
    showPlaylists: lists.showPlaylists,
    showChannels: lists.showChannels,
    reloadSelectedTab: () => {
      const tab = lists.latest.current.selectedTab;
      const reload =
        tab === "playlists"
          ? lists.loadPlaylists
          : tab === "channels"
            ? lists.loadChannels
            : tab === "bookmarks"
              ? lists.loadBookmarks
              : undefined;
      reload?.().catch(() => {});
    },
  });
  useDeleteEvents(lists);

  const { refreshIfDue } = refresh;
  React.useEffect(() => {
    if (lists.selectedTab !== "") refreshIfDue();
  }, [lists.selectedTab, refreshIfDue]);

  const { loadBookmarks } = lists;
  React.useEffect(() => {
    if (route.bookmarks) loadBookmarks().catch(() => {});
  }, [route.bookmarks, loadBookmarks]);

  const onScreenId = (type: CollectionType) =>
    route.onScreen?.type === type ? route.onScreen.id : undefined;
  const { openPlaylist, openChannel, toggleRowStar } = lists;
  const open = React.useCallback(
    (type: CollectionType, id: string, bookmarkedOnly = false) =>
      void (type === "playlist" ? openPlaylist : openChannel)(id, bookmarkedOnly).catch(() => {}),
    [openPlaylist, openChannel],
  );
  const rowHandlers = React.useMemo(() => {
    const of = (type: CollectionType) => ({
      onOpen: (id: string) => open(type, id),
      onStar: (event: React.MouseEvent, record: CollectionRecord) =>
        void toggleRowStar(event, record.id, record.title, type).catch(() => {}),
      onMenu: (event: React.MouseEvent, id: string) => void showCollectionMenu(event, type, id),
    });
    return { playlist: of("playlist"), channel: of("channel") };
  }, [open, toggleRowStar]);

  const listTab = (type: CollectionType) => (
    <CollectionTab
      type={type}
      list={type === "playlist" ? lists.playlists : lists.channels}
      starred={lists.starred}
      loading={type === "playlist" ? lists.loading.playlists : lists.loading.channels}
      sortOrder={lists.sortOrder}
      onSort={lists.setSortOrder}
      refreshing={
        type === "playlist" ? refresh.isRefreshingPlaylists : refresh.isRefreshingChannels
      }
      onRefresh={type === "playlist" ? refresh.refreshPlaylistsNow : refresh.refreshChannelsNow}
      onScreenId={onScreenId(type)}
      {...rowHandlers[type]}
    />
  );

  return (
    <TooltipProvider disableHoverableContent>
      <button
        type="button"
        aria-label="Toggle Sidebar"
        className="btn-icon fixed left-20 top-2 z-50"
        onClick={toggleSidebar}
      >
        <PanelLeft size={18} strokeWidth={1.5} />
      </button>
      <Sidebar className="h-full">
        <SidebarContent className="h-full">
          <SidebarGroup className="h-full pr-0">
            <SidebarGroupContent className="flex h-full flex-col">
              <div
                data-slot="sidebar-header-strip"
                {...{ [DRAG_REGION_ATTRIBUTE]: "" }}
                className="-ml-2 -mt-2 flex h-12 shrink-0 flex-row items-center justify-end"
              >
                <AddDialog add={add} />
              </div>
              <div className="min-h-0 flex-1 select-none">
                <SidebarMenu className="sidebar-menu mt-1 h-full overflow-y-auto pr-2">
                  <Tabs
                    value={lists.selectedTab}
                    onValueChange={(value) =>
                      void lists.selectTab(value as Exclude<SidebarTab, "">).catch(() => {})
                    }
                  >
                    <TabsList className="sidebar-tabs-list">
                      {tabs.map(({ value, label, Icon }) => (
                        <TabsTrigger key={value} value={value} className="sidebar-tab-trigger">
                          <Icon className="h-4 w-4" />
                          {label}
                        </TabsTrigger>
                      ))}
                    </TabsList>
                    <TabsContent value="playlists" className="m-0">
                      {listTab("playlist")}
                    </TabsContent>
                    <TabsContent value="channels" className="m-0">
                      {listTab("channel")}
                    </TabsContent>
                    <TabsContent value="bookmarks" className="m-0">
                      <BookmarksTab
                        entries={lists.bookmarks}
                        loading={lists.loading.bookmarks}
                        onScreen={route.onScreen}
                        onOpen={(type, id) => open(type, id, true)}
                      />
                    </TabsContent>
                  </Tabs>
                </SidebarMenu>
              </div>
              <div data-slot="sidebar-footer" className="flex flex-row justify-center">
                {footer}
              </div>
            </SidebarGroupContent>
          </SidebarGroup>
        </SidebarContent>
      </Sidebar>
    </TooltipProvider>
  );
}
