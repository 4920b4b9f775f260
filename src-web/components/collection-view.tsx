import * as React from "react";
import { useNavigate } from "@tanstack/react-router";
import { Loader, Pin, PinOff, RefreshCw, Repeat, Repeat1, Shuffle } from "lucide-react";
import { setAlwaysOnTop } from "@shell/page/window";
import { PageActions } from "@/components/page-actions";
import { PageHeader } from "@/components/page-header";
import { PageTitle } from "@/components/page-title";
import {
  advance,
  cycleRepeat,
  positionText,
  replaceItems,
  rowsOf,
  selectVideo,
  setBookmarks,
  startQueue,
  toggleShuffle,
  type QueueState,
} from "@/components/play-queue";
import { ThemeToggle } from "@/components/theme-toggle";
import { toast } from "@/components/ui/use-toast";
import { VideoList } from "@/components/video-list";
import { VideoPlayer } from "@/components/video-player";
import { cn } from "@/components/ui/cn";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import { importChannel } from "@/lib/channel-source";
import { importPlaylist } from "@/lib/playlist-source";
import { SITE_DOMAIN } from "@/lib/site-page";
import {
  findChannel,
  findPlaylist,
  getBookmarks,
  updateBookmarks,
  updateChannel,
  updatePlaylist,
  type Bookmarks,
  type CollectionRecord,
  type CollectionType,
  type Video,
} from "@/lib/store";

export const NOT_FOUND = "Playlist or channel not found";
export const LOAD_FAILED = "Failed to load content";
export const NO_VIDEOS_FOUND = "No videos found; the stored videos are kept";

export interface CollectionViewProps {
  playlistId?: string;
  channelId?: string;
  showBookmarkedOnly: boolean;
}

interface Shown {
  title: string;
  key: string;
}

const messageOf = (failure: unknown, fallback: string) =>
  failure instanceof Error ? failure.message : fallback;

// The store is written by other programs' versions too: keep only videos the list can show.
function videosOf(record: CollectionRecord): Video[] {
  if (!Array.isArray(record.items)) return [];
  return record.items.filter(
    (video): video is Video =>
      typeof video === "object" && video !== null && typeof video.id === "string",
  );
}

const textOf = (value: unknown) => (typeof value === "string" ? value : "");

function sourceUrl(type: CollectionType, id: string): string {
  return type === "playlist"
    ? `https://${SITE_DOMAIN}/playlist?${new URLSearchParams({ list: id })}`
    : `https://${SITE_DOMAIN}/channel/${encodeURIComponent(id)}/videos`;
}

function IconButton({
  label,
  onClick,
  children,
}: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button type="button" className="btn-icon" aria-label={label} onClick={onClick}>
          {children}
        </button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

function QueueSwitch({
  label,
  on,
  onClick,
  children,
  ...rest
}: {
  label: string;
  on: boolean;
  onClick: () => void;
  children: React.ReactNode;
} & React.ComponentProps<"button">) {
  return (
    <button
      {...rest}
      type="button"
      aria-label={label}
      aria-pressed={on}
      onClick={onClick}
      className={cn("rounded p-1 hover:bg-accent", on && "text-primary")}
    >
      {children}
    </button>
  );
}

export function CollectionView({ playlistId, channelId, showBookmarkedOnly }: CollectionViewProps) {
  const type: CollectionType = playlistId !== undefined ? "playlist" : "channel";
  const id = playlistId ?? channelId ?? "";
  const key = `${type} ${id}`;
  const navigate = useNavigate();
  const navigateNow = React.useRef(navigate);
  navigateNow.current = navigate;

  const [shown, setShown] = React.useState<Shown | null>(null);
  const [queue, setQueue] = React.useState<QueueState | null>(null);
  const [isLoading, setLoading] = React.useState(true);
  const [error, setError] = React.useState<string | null>(null);
  const [isRefreshing, setRefreshing] = React.useState(false);
  const [isPinned, setPinned] = React.useState(false);

  // What callbacks need between renders: the newest load, the collection on screen and the
  // bookmarks as the last click left them (two clicks can come before one render).
  const loads = React.useRef(0);
  const shownKey = React.useRef<string | null>(null);
  const bookmarks = React.useRef<Bookmarks>(new Map());

  React.useEffect(() => {
    const ticket = ++loads.current;
    shownKey.current = null;
    setShown(null);
    setQueue(null);
    setError(null);
    setLoading(true);
    void (async () => {
      try {
        const read = await getBookmarks();
        const record =
          playlistId !== undefined
            ? await findPlaylist(playlistId)
            : channelId !== undefined
              ? await findChannel(channelId)
              : undefined;
        // Only the newest load shows: an older one that ends late is dropped.
        if (ticket !== loads.current) return;
        bookmarks.current = read;
        if (!record) {
          setError(NOT_FOUND);
        } else {
          const started = startQueue(videosOf(record), read, showBookmarkedOnly);
          shownKey.current = key;
          setShown({ title: textOf(record.title), key });
          setQueue(started);
        }
      } catch (failure) {
        if (ticket !== loads.current) return;
        setError(messageOf(failure, LOAD_FAILED));
      }
      setLoading(false);
    })();
    // `key` follows the two ids.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playlistId, channelId, showBookmarkedOnly]);

  const change = React.useCallback((step: (state: QueueState) => QueueState) => {
    setQueue((state) => (state ? step(state) : state));
  }, []);

  const handleVideoEnd = React.useCallback(() => change(advance), [change]);
  const selectRow = React.useCallback(
    (videoId: string) => change((state) => selectVideo(state, videoId)),
    [change],
  );

  const toggleBookmark = React.useCallback(
    (videoId: string) => {
      const next = new Map(bookmarks.current);
      const entry = next.has(videoId) ? undefined : { createdAt: Date.now() };
      if (entry) next.set(videoId, entry);
      else next.delete(videoId);
      bookmarks.current = next;
      change((state) => setBookmarks(state, next));
      // The stored map is read again right before the write, so nothing saved meanwhile is lost.
      updateBookmarks((stored) => {
        if (entry) stored.set(videoId, entry);
        else stored.delete(videoId);
      }).then(
        () => {
          if (showBookmarkedOnly) void navigateNow.current({ to: "/bookmarks" });
        },
        () => {},
      );
    },
    [change, showBookmarkedOnly],
  );

  const refreshCollection = async () => {
    if (!shown) return;
    const refreshed = key;
    setRefreshing(true);
    try {
      const imported =
        type === "playlist"
          ? await importPlaylist(sourceUrl(type, id))
          : await importChannel(sourceUrl(type, id));
      const fresh = { ...imported, id };
      // Judged against the collection's own stored videos in the same turn of the store as the
      // write: a refresh that comes back empty must not wipe a collection that has videos, and a
      // collection deleted meanwhile stays deleted.
      const written = await (type === "playlist" ? updatePlaylist : updateChannel)(id, (stored) => {
        if (videosOf(imported).length === 0 && videosOf(stored).length > 0)
          throw new Error(NO_VIDEOS_FOUND);
        return fresh;
      });
      if (!written) return;
      // The user may have moved on to another collection while the import ran.
      if (shownKey.current === refreshed) {
        setShown({ title: textOf(fresh.title), key: refreshed });
        change((state) => replaceItems(state, videosOf(fresh)));
      }
      toast({ title: `${type === "playlist" ? "Playlist" : "Channel"} refreshed from YouTube!` });
    } catch (failure) {
      toast({
        variant: "destructive",
        title: `Failed to refresh ${type}`,
        description: messageOf(failure, "Unknown error"),
      });
    } finally {
      setRefreshing(false);
    }
  };

  const togglePin = () => {
    const value = !isPinned;
    setAlwaysOnTop(value).then(
      () => setPinned(value),
      () => {},
    );
  };

  const rows = React.useMemo(
    () => (queue ? rowsOf(queue) : []),
    [
      queue?.items,
      queue?.bookmarks,
      queue?.bookmarkedOnly,
      queue?.isShuffled,
      queue?.shuffledItems,
    ],
  );
  const currentVideoId = queue?.currentVideoId ?? null;

  const attributes = {
    "data-slot": "collection-view",
    "data-collection-id": id,
    "data-collection-type": type,
    "data-bookmarked-only": showBookmarkedOnly,
  };

  if (isLoading) return <div {...attributes} className="p-4" />;
  if (error !== null)
    return (
      <div {...attributes} className="p-4 text-red-500">
        {error}
      </div>
    );
  if (!queue || !shown || rows.length === 0)
    return (
      <div {...attributes} className="flex h-screen w-full items-center justify-center">
        <p className="text-muted-foreground">Select a channel or playlist to start play</p>
      </div>
    );

  const iconProps = { size: 16, strokeWidth: 1.5 };
  const switchProps = { size: 20, strokeWidth: 1.5 };
  const refreshLabel = `Refresh ${playlistId !== undefined ? "Playlist" : "Channel"}`;

  return (
    <div {...attributes} className="flex h-screen w-full flex-col items-center bg-background">
      <PageHeader>
        <PageTitle>{shown.title}</PageTitle>
        <PageActions>
          <TooltipProvider disableHoverableContent>
            <IconButton label={isPinned ? "Unpin Window" : "Pin Window"} onClick={togglePin}>
              {isPinned ? <PinOff {...iconProps} /> : <Pin {...iconProps} />}
            </IconButton>
            <IconButton label={refreshLabel} onClick={() => void refreshCollection()}>
              {isRefreshing ? (
                <Loader {...iconProps} className="animate-spin [animation-duration:1s]" />
              ) : (
                <RefreshCw {...iconProps} />
              )}
            </IconButton>
          </TooltipProvider>
          <ThemeToggle />
        </PageActions>
      </PageHeader>
      <div className="w-full max-w-[800px] shrink-0 bg-background p-4">
        <div className="aspect-video w-full">
          <VideoPlayer
            videoId={currentVideoId ?? ""}
            onVideoEnd={handleVideoEnd}
            forceReplay={queue.replay}
          />
        </div>
      </div>
      <div className="sticky top-0 z-10 my-2 flex h-8 w-full max-w-[800px] shrink-0 flex-row items-center justify-between bg-background px-4">
        <div className="flex flex-row items-baseline">
          <h2 className="font-semibold">Playlist</h2>
          <span
            data-slot="queue-position"
            className="ml-2 text-sm font-normal text-muted-foreground"
          >
            {positionText(queue, rows)}
          </span>
        </div>
        <div className="flex flex-row items-center gap-2">
          <QueueSwitch label="Shuffle" on={queue.isShuffled} onClick={() => change(toggleShuffle)}>
            <Shuffle {...switchProps} />
          </QueueSwitch>
          <QueueSwitch
            label="Repeat"
            data-repeat-mode={queue.repeatMode}
            on={queue.repeatMode !== "none"}
            onClick={() => change(cycleRepeat)}
          >
            {queue.repeatMode === "one" ? (
              <Repeat1 {...switchProps} />
            ) : (
              <Repeat {...switchProps} />
            )}
          </QueueSwitch>
        </div>
      </div>
      <VideoList
        rows={rows}
        currentVideoId={currentVideoId}
        onSelect={selectRow}
        onToggleBookmark={toggleBookmark}
      />
    </div>
  );
}
