import type {
  YouTubeApi,
  YouTubePlayer,
  YouTubePlayerEvent,
  YouTubePlayerOptions,
} from "@/components/video-player";

export type PlayerCall = ["loadVideoById", string] | ["seekTo", number, boolean] | ["destroy"];

// A stand-in for the site's player interface: records what the page asks of each player and
// lets a test send the player's events.
export class FakePlayer implements YouTubePlayer {
  calls: PlayerCall[] = [];
  constructor(
    readonly elementId: string,
    readonly options: YouTubePlayerOptions,
  ) {}

  loadVideoById({ videoId }: { videoId: string }): void {
    this.calls.push(["loadVideoById", videoId]);
  }
  seekTo(seconds: number, allowSeekAhead: boolean): void {
    this.calls.push(["seekTo", seconds, allowSeekAhead]);
  }
  destroy(): void {
    this.calls.push(["destroy"]);
  }

  fire(name: keyof YouTubePlayerOptions["events"], data?: unknown): void {
    const event: YouTubePlayerEvent = { target: this, data };
    this.options.events[name](event);
  }

  /** Calls since the last look, and forgets them. */
  take(): PlayerCall[] {
    const taken = this.calls;
    this.calls = [];
    return taken;
  }
}

export interface FakeYouTube {
  players: FakePlayer[];
  latest(): FakePlayer;
}

/** Sets the global `YT` as the loaded player script does; `remove` takes it away again. */
export function installFakeYouTube(): FakeYouTube & { remove(): void } {
  const players: FakePlayer[] = [];
  const api: YouTubeApi = {
    Player: class extends FakePlayer {
      constructor(elementId: string, options: YouTubePlayerOptions) {
        super(elementId, options);
        players.push(this);
      }
    },
  };
  window.YT = api;
  return {
    players,
    latest() {
      const player = players.at(-1);
      if (!player) throw new Error("no player was built");
      return player;
    },
    remove() {
      delete window.YT;
    },
  };
}

export const playerScripts = () =>
  [...document.querySelectorAll("script")].filter((s) => s.src.endsWith("/iframe_api"));
