import * as React from "react";
import { useNavigate } from "@tanstack/react-router";
import { importChannel } from "@/lib/channel-source";
import { importPlaylist } from "@/lib/playlist-source";
import { failureMessage } from "@/lib/site-failure";
import { isChannelUrl, isPlaylistUrl } from "@/lib/site-page";
import { upsertChannel, upsertPlaylist, type CollectionType } from "@/lib/store";
import type { CollectionLists } from "./use-collection-lists";

const roads = {
  playlist: {
    importer: importPlaylist,
    upsert: upsertPlaylist,
    tab: "playlists",
  },
  channel: { importer: importChannel, upsert: upsertChannel, tab: "channels" },
} as const;

export function canAdd(url: string, adding: boolean): boolean {
  return !adding && url !== "" && (isPlaylistUrl(url) || isChannelUrl(url));
}

// The add dialog's state lives with the sidebar, so closing the dialog keeps the text and error.
export function useAddCollection(lists: CollectionLists) {
  const navigate = useNavigate();
  const [open, setOpenFlag] = React.useState(false);
  const [url, setUrlText] = React.useState("");
  const [adding, setAdding] = React.useState(false);
  const [error, setError] = React.useState<string | null>(null);
  const addingRef = React.useRef(false);

  const setOpen = React.useCallback((next: boolean) => {
    // A running add cannot be dismissed: it ends by itself, in success or with its error.
    if (!next && addingRef.current) return;
    setOpenFlag(next);
  }, []);

  const setUrl = React.useCallback((text: string) => {
    if (addingRef.current) return;
    setUrlText(text);
    setError(null);
  }, []);

  const submitAdd = React.useCallback(async () => {
    if (url === "" || addingRef.current) return;
    addingRef.current = true;
    setAdding(true);
    setError(null);
    const finish = () => {
      addingRef.current = false;
      setAdding(false);
    };
    try {
      // A text both classifiers accept is a playlist.
      const type: CollectionType = isPlaylistUrl(url) ? "playlist" : "channel";
      const road = roads[type];
      const record = await road.importer(url);
      await road.upsert(record);
      if (lists.latest.current.selectedTab !== road.tab) await lists.selectTab(road.tab);
      else await (type === "playlist" ? lists.showPlaylists : lists.showChannels)();
      finish();
      setOpenFlag(false);
      setUrlText("");
      if (type === "playlist")
        await navigate({ to: "/playlist/$playlistId", params: { playlistId: record.id } });
      else await navigate({ to: "/channel/$channelId", params: { channelId: record.id } });
    } catch (failure) {
      if (!addingRef.current) return;
      setError(failureMessage(failure));
      finish();
    }
  }, [url, lists, navigate]);

  return { open, setOpen, url, setUrl, adding, error, submitAdd };
}

export type AddCollection = ReturnType<typeof useAddCollection>;
