import * as React from "react";
import { useNavigate } from "@tanstack/react-router";
import { aggregateBookmarks, type AggregatedBookmark } from "@/lib/bookmarks";
import {
  getChannels,
  getPlaylists,
  getStarred,
  markChannelRead,
  markPlaylistRead,
  toggleStar,
  type CollectionRecord,
  type CollectionType,
  type Starred,
} from "@/lib/store";
import type { SortOrder } from "./sort-collections";

const readers = { playlists: getPlaylists, channels: getChannels };

export type SidebarTab = "" | "playlists" | "channels" | "bookmarks";

export interface Loading {
  playlists: boolean;
  channels: boolean;
  bookmarks: boolean;
}

// The sidebar's lists as last read from the store, and the operations that read them again.
// The latest values are also kept in a ref, for listeners that act on what holds when they fire.
export function useCollectionLists() {
  const navigate = useNavigate();
  const [selectedTab, setSelectedTab] = React.useState<SidebarTab>("");
  const [playlists, setPlaylists] = React.useState<CollectionRecord[]>([]);
  const [channels, setChannels] = React.useState<CollectionRecord[]>([]);
  const [starred, setStarred] = React.useState<Starred>(() => new Map());
  const [bookmarks, setBookmarks] = React.useState<AggregatedBookmark[]>([]);
  const [loading, setLoading] = React.useState<Loading>({
    playlists: false,
    channels: false,
    bookmarks: false,
  });
  const [sortOrder, setSortOrder] = React.useState<SortOrder>("newest");

  const latest = React.useRef({ selectedTab, starred, sortOrder });
  latest.current = { selectedTab, starred, sortOrder };

  // Reads of one list overlap and end in any order. A result shows only when its read started
  // after the one on screen: an older read that ends late cannot undo a newer one, and a newer
  // read that fails takes nothing from an older one that worked.
  const reads = React.useRef({ playlists: 0, channels: 0, bookmarks: 0, starred: 0 });
  const onScreen = React.useRef({ playlists: 0, channels: 0, bookmarks: 0, starred: 0 });
  const loads = React.useRef({ playlists: 0, channels: 0, bookmarks: 0 });

  const claimScreen = React.useCallback((key: keyof Loading | "starred", read: number) => {
    if (read <= onScreen.current[key]) return false;
    onScreen.current[key] = read;
    return true;
  }, []);

  const flag = React.useCallback((key: keyof Loading, value: boolean) => {
    setLoading((current) => (current[key] === value ? current : { ...current, [key]: value }));
  }, []);

  // A load shows the loading placeholder until the newest load of its list has ended.
  const asLoad = React.useCallback(
    async (key: keyof Loading, body: (read: number) => Promise<void>) => {
      const load = ++loads.current[key];
      flag(key, true);
      try {
        await body(++reads.current[key]);
      } finally {
        if (load === loads.current[key]) flag(key, false);
      }
    },
    [flag],
  );

  const loadList = React.useCallback(
    (key: "playlists" | "channels") =>
      asLoad(key, async (read) => {
        const list = await readers[key]();
        const starRead = ++reads.current.starred;
        const stars = await getStarred();
        if (claimScreen(key, read)) (key === "playlists" ? setPlaylists : setChannels)(list);
        if (claimScreen("starred", starRead)) setStarred(stars);
      }),
    [asLoad, claimScreen],
  );

  const loadPlaylists = React.useCallback(() => loadList("playlists"), [loadList]);
  const loadChannels = React.useCallback(() => loadList("channels"), [loadList]);

  const loadBookmarks = React.useCallback(
    () =>
      asLoad("bookmarks", async (read) => {
        const rows = await aggregateBookmarks();
        if (claimScreen("bookmarks", read)) setBookmarks(rows);
      }),
    [asLoad, claimScreen],
  );

  // Reads a list again and shows it under the same rule, without the loading placeholder; gives
  // the list read, shown or not.
  const showList = React.useCallback(
    async (key: "playlists" | "channels") => {
      const read = ++reads.current[key];
      const list = await readers[key]();
      if (claimScreen(key, read)) (key === "playlists" ? setPlaylists : setChannels)(list);
      return list;
    },
    [claimScreen],
  );

  const showPlaylists = React.useCallback(() => showList("playlists"), [showList]);
  const showChannels = React.useCallback(() => showList("channels"), [showList]);

  const selectTab = React.useCallback(
    async (tab: Exclude<SidebarTab, "">) => {
      if (tab === latest.current.selectedTab) return;
      latest.current.selectedTab = tab;
      setSelectedTab(tab);
      if (tab === "playlists") {
        await loadPlaylists();
        await navigate({ to: "/playlist" });
      } else if (tab === "channels") {
        await loadChannels();
        await navigate({ to: "/channel" });
      } else {
        await loadBookmarks();
        await navigate({ to: "/bookmarks" });
      }
    },
    [loadPlaylists, loadChannels, loadBookmarks, navigate],
  );

  const openPlaylist = React.useCallback(
    async (id: string, showBookmarkedOnly = false) => {
      await markPlaylistRead(id);
      await showPlaylists();
      await navigate({
        to: "/playlist/$playlistId",
        params: { playlistId: id },
        search: { showBookmarkedOnly },
      });
    },
    [navigate, showPlaylists],
  );

  const openChannel = React.useCallback(
    async (id: string, showBookmarkedOnly = false) => {
      await markChannelRead(id);
      await showChannels();
      await navigate({
        to: "/channel/$channelId",
        params: { channelId: id },
        search: { showBookmarkedOnly },
      });
    },
    [navigate, showChannels],
  );

  const toggleRowStar = React.useCallback(
    async (event: React.MouseEvent, id: string, title: string, type: CollectionType) => {
      event.stopPropagation();
      await toggleStar(id, title, type);
      const starRead = ++reads.current.starred;
      const stars = await getStarred();
      if (claimScreen("starred", starRead)) setStarred(stars);
    },
    [claimScreen],
  );

  return {
    selectedTab,
    playlists,
    channels,
    starred,
    bookmarks,
    loading,
    sortOrder,
    latest,
    showPlaylists,
    showChannels,
    setSortOrder,
    loadPlaylists,
    loadChannels,
    loadBookmarks,
    selectTab,
    openPlaylist,
    openChannel,
    toggleRowStar,
  };
}

export type CollectionLists = ReturnType<typeof useCollectionLists>;
