import * as React from "react";
import { SITE_ORIGIN } from "@/lib/site-page";

export const PLAYER_SCRIPT_URL = `${SITE_ORIGIN}/iframe_api`;
export const PLAYER_ELEMENT_ID = "player";

const STATE_ENDED = 0;

// The part of the site's iframe player interface that the page uses.
export interface YouTubePlayer {
  loadVideoById(options: { videoId: string }): void;
  seekTo(seconds: number, allowSeekAhead: boolean): void;
  destroy(): void;
}

export interface YouTubePlayerEvent {
  target: YouTubePlayer;
  data?: unknown;
}

export interface YouTubePlayerOptions {
  height: string;
  width: string;
  playerVars: Record<string, number>;
  events: Record<
    "onReady" | "onStateChange" | "onAutoplayBlocked" | "onError",
    (event: YouTubePlayerEvent) => void
  >;
}

export interface YouTubeApi {
  Player: new (elementId: string, options: YouTubePlayerOptions) => YouTubePlayer;
}

declare global {
  interface Window {
    YT?: YouTubeApi;
    onYouTubeIframeAPIReady?: () => void;
  }
}

export interface VideoPlayerProps {
  videoId: string;
  onVideoEnd?: () => void;
  forceReplay?: boolean;
}

function useApiReady(): boolean {
  const [isApiReady, setApiReady] = React.useState(false);
  React.useEffect(() => {
    if (window.YT?.Player) {
      setApiReady(true);
      return;
    }
    const tag = document.createElement("script");
    tag.src = PLAYER_SCRIPT_URL;
    const first = document.getElementsByTagName("script")[0];
    if (first?.parentNode) first.parentNode.insertBefore(tag, first);
    else document.head.appendChild(tag);
    // Another player that started before the script loaded may be waiting on the same call.
    const previous = window.onYouTubeIframeAPIReady;
    window.onYouTubeIframeAPIReady = () => {
      previous?.();
      setApiReady(true);
    };
    return () => {
      window.onYouTubeIframeAPIReady = previous;
    };
  }, []);
  return isApiReady;
}

export function VideoPlayer({ videoId, onVideoEnd, forceReplay = false }: VideoPlayerProps) {
  const isApiReady = useApiReady();
  const [isPlayerReady, setPlayerReady] = React.useState(false);
  const player = React.useRef<YouTubePlayer | null>(null);
  const videoIdNow = React.useRef(videoId);
  videoIdNow.current = videoId;
  const onVideoEndNow = React.useRef(onVideoEnd);
  onVideoEndNow.current = onVideoEnd;

  React.useEffect(() => {
    if (!isApiReady || player.current || !window.YT) return;
    const builtWith = videoIdNow.current;
    const created = new window.YT.Player(PLAYER_ELEMENT_ID, {
      height: "100%",
      width: "100%",
      playerVars: {
        playsinline: 1,
        disablekb: 0,
        enablejsapi: 1,
        iv_load_policy: 3,
        cc_load_policy: 0,
        controls: 1,
        rel: 0,
        autoplay: 1,
        mute: 0,
      },
      events: {
        onReady: (event) => {
          console.log("Player ready:", event.target);
          setPlayerReady(true);
          if (builtWith) event.target.loadVideoById({ videoId: builtWith });
        },
        onStateChange: (event) => {
          if (event.data === STATE_ENDED) onVideoEndNow.current?.();
        },
        onAutoplayBlocked: () => {},
        onError: (event) => {
          console.log(`error occured: ${String(event.data)}`);
        },
      },
    });
    console.log("Player created:", created);
    player.current = created;
  }, [isApiReady]);

  React.useEffect(
    () => () => {
      player.current?.destroy();
      player.current = null;
    },
    [],
  );

  const seen = React.useRef({ videoId, forceReplay, isPlayerReady });
  React.useEffect(() => {
    const before = seen.current;
    seen.current = { videoId, forceReplay, isPlayerReady };
    const target = player.current;
    if (!target || !isPlayerReady || !videoId) return;
    // A new video always starts, even while the replay flag is set.
    if (videoId !== before.videoId) target.loadVideoById({ videoId });
    else if (forceReplay !== before.forceReplay || isPlayerReady !== before.isPlayerReady) {
      if (forceReplay) target.seekTo(0, true);
      else target.loadVideoById({ videoId });
    }
  }, [videoId, forceReplay, isPlayerReady]);

  // The player interface swaps the inner element for its frame; React only owns the outer one.
  return (
    <div data-slot="video-player" className="h-full w-full">
      <div id={PLAYER_ELEMENT_ID} className="h-full w-full bg-black" />
    </div>
  );
}
