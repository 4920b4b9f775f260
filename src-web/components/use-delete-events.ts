import * as React from "react";
import { useRouter } from "@tanstack/react-router";
import { confirm } from "@shell/page/dialog";
import { listen } from "@shell/page/event";
import { deleteChannel, deletePlaylist, type CollectionType } from "@/lib/store";
import { sortCollections } from "./sort-collections";
import type { CollectionLists } from "./use-collection-lists";

interface Road {
  event: string;
  message: string;
  title: string;
  remove(id: string): Promise<void>;
  routeId: string;
  param: string;
  emptyPath: string;
}

const roads: Record<CollectionType, Road> = {
  playlist: {
    event: "delete-playlist",
    message: "Are you sure to delete this playlist?",
    title: "Delete Playlist",
    remove: deletePlaylist,
    routeId: "/playlist/$playlistId",
    param: "playlistId",
    emptyPath: "/playlist",
  },
  channel: {
    event: "delete-channel",
    message: "Are you sure to delete this channel?",
    title: "Delete Channel",
    remove: deleteChannel,
    routeId: "/channel/$channelId",
    param: "channelId",
    emptyPath: "/channel",
  },
};

// Listens for the native menu's delete events for as long as the sidebar is mounted. Each
// deletion asks first, then decides from the route, sort order and stars in force once it is done.
export function useDeleteEvents(lists: CollectionLists) {
  const router = useRouter();
  const latestLists = React.useRef(lists);
  latestLists.current = lists;

  React.useEffect(() => {
    const onDelete = async (type: CollectionType, id: string) => {
      const road = roads[type];
      const yes = await confirm(road.message, {
        title: road.title,
        kind: "warning",
        okLabel: "Delete",
      });
      if (!yes) return;
      await road.remove(id);
      const current = latestLists.current;
      const list = await (type === "playlist" ? current.showPlaylists : current.showChannels)();
      if (list.length === 0) {
        await router.navigate({ to: road.emptyPath as "/playlist" });
        return;
      }
      const onScreen = router.state.matches.some(
        (match) =>
          match.routeId === road.routeId &&
          (match.params as Record<string, string>)[road.param] === id,
      );
      if (!onScreen) return;
      const { sortOrder, starred } = current.latest.current;
      const first = sortCollections(list, sortOrder, starred)[0];
      await (type === "playlist" ? current.openPlaylist : current.openChannel)(first.id);
    };

    const registrations = (["playlist", "channel"] as const).map((type) =>
      listen<unknown>(roads[type].event, ({ payload }) => {
        if (typeof payload !== "string") return;
        onDelete(type, payload).catch(() => {});
      }).catch(() => undefined),
    );
    return () => {
      for (const registering of registrations) void registering.then((unlisten) => unlisten?.());
    };
  }, [router]);
}
