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

  // Several rebuilds of one list may overlap; only the newest one's result is shown.
  const generations = React.useRef({ playlists: 0, channels: 0, bookmarks: 0 });

  const flag = React.useCallback((key: keyof Loading, value: boolean) => {
    setLoading((current) => (current[key] === value ? current : { ...current, [key]: value }));
  }, []);

  const loadList = React.useCallback(
    async (key: "playlists" | "channels") => {
      const generation = ++generations.current[key];
      flag(key, true);
      try {
        const list = await (key === "playlists" ? getPlaylists() : getChannels());
        const stars = await getStarred();
        if (generation !== generations.current[key]) return;
        (key === "playlists" ? setPlaylists : setChannels)(list);
        setStarred(stars);
      } finally {
        if (generation === generations.current[key]) flag(key, false);
      }
    },
    [flag],
  );

  const loadPlaylists = React.useCallback(() => loadList("playlists"), [loadList]);
  const loadChannels = React.useCallback(() => loadList("channels"), [loadList]);

  const loadBookmarks = React.useCallback(async () => {
    const generation = ++generations.current.bookmarks;
    flag("bookmarks", true);
    try {
      const rows = await aggregateBookmarks();
      if (generation === generations.current.bookmarks) setBookmarks(rows);
    } finally {
      if (generation === generations.current.bookmarks) flag("bookmarks", false);
    }
  }, [flag]);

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
      setPlaylists(await getPlaylists());
      await navigate({
        to: "/playlist/$playlistId",
        params: { playlistId: id },
        search: { showBookmarkedOnly },
      });
    },
    [navigate],
  );

  const openChannel = React.useCallback(
    async (id: string, showBookmarkedOnly = false) => {
      await markChannelRead(id);
      setChannels(await getChannels());
      await navigate({
        to: "/channel/$channelId",
        params: { channelId: id },
        search: { showBookmarkedOnly },
      });
    },
    [navigate],
  );

  const toggleRowStar = React.useCallback(
    async (event: React.MouseEvent, id: string, title: string, type: CollectionType) => {
      event.stopPropagation();
      await toggleStar(id, title, type);
      setStarred(await getStarred());
    },
    [],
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
    setPlaylists,
    setChannels,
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
