import { act, render } from "@testing-library/react";
import { installFakeYouTube, playerScripts, type FakeYouTube } from "@/test/fake-youtube";
import { PLAYER_SCRIPT_URL, VideoPlayer, type VideoPlayerProps } from "./video-player";

let youtube: (FakeYouTube & { remove(): void }) | null = null;

beforeEach(() => {
  document.head.innerHTML = '<script data-first=""></script>';
  delete window.onYouTubeIframeAPIReady;
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  youtube?.remove();
  youtube = null;
  vi.restoreAllMocks();
});

function loadScript() {
  youtube = installFakeYouTube();
  act(() => window.onYouTubeIframeAPIReady?.());
  return youtube;
}

function readyPlayer(props: VideoPlayerProps) {
  youtube = installFakeYouTube();
  const view = render(<VideoPlayer {...props} />);
  const player = youtube.latest();
  act(() => player.fire("onReady"));
  return {
    view,
    player,
    rerender: (next: VideoPlayerProps) => view.rerender(<VideoPlayer {...next} />),
  };
}

describe("player script", () => {
  it("is inserted once, before the first script, and builds the player when it has loaded", () => {
    render(<VideoPlayer videoId="a" />);
    expect(playerScripts()).toHaveLength(1);
    expect(document.querySelector("script")?.src).toBe(PLAYER_SCRIPT_URL);
    expect(PLAYER_SCRIPT_URL).toBe("https://www.youtube.com/iframe_api");

    const api = loadScript();
    expect(api.players).toHaveLength(1);
    const { elementId, options } = api.latest();
    expect(elementId).toBe("player");
    expect(options.height).toBe("100%");
    expect(options.width).toBe("100%");
    expect(Object.entries(options.playerVars)).toEqual([
      ["playsinline", 1],
      ["disablekb", 0],
      ["enablejsapi", 1],
      ["iv_load_policy", 3],
      ["cc_load_policy", 0],
      ["controls", 1],
      ["rel", 0],
      ["autoplay", 1],
      ["mute", 0],
    ]);
    expect(console.log).toHaveBeenCalledWith("Player created:", api.latest());

    // once loaded, a further player is built at once without another script
    render(<VideoPlayer videoId="b" />);
    expect(api.players).toHaveLength(2);
    expect(playerScripts()).toHaveLength(1);
  });

  it("is inserted again after a player went away while it loaded; the ready call chains", () => {
    const earlier = vi.fn();
    window.onYouTubeIframeAPIReady = earlier;
    const first = render(<VideoPlayer videoId="a" />);
    first.unmount();
    expect(window.onYouTubeIframeAPIReady).toBe(earlier);

    render(<VideoPlayer videoId="a" />);
    expect(playerScripts()).toHaveLength(2);
    const api = loadScript();
    expect(earlier).toHaveBeenCalledTimes(1);
    expect(api.players).toHaveLength(1);
  });
});

describe("loading and restarting", () => {
  it("loads nothing for the empty video id, and the first video once ready", () => {
    youtube = installFakeYouTube();
    const { rerender } = render(<VideoPlayer videoId="" />);
    const player = youtube.latest();
    act(() => player.fire("onReady"));
    expect(player.take()).toEqual([]);
    expect(console.log).toHaveBeenCalledWith("Player ready:", player);

    rerender(<VideoPlayer videoId="a" />);
    expect(player.take()).toEqual([["loadVideoById", "a"]]);
  });

  it("waits for the player to be ready before loading", () => {
    youtube = installFakeYouTube();
    const { rerender } = render(<VideoPlayer videoId="a" />);
    const player = youtube.latest();
    rerender(<VideoPlayer videoId="b" />);
    expect(player.take()).toEqual([]);
    act(() => player.fire("onReady"));
    const calls = player.take();
    expect(calls.at(-1)).toEqual(["loadVideoById", "b"]);
    expect(calls.every(([name]) => name === "loadVideoById")).toBe(true);
  });

  // Each step sets the inputs and lists what the player was asked to do.
  it.each<[string, [string, boolean, unknown[][]][]]>([
    [
      "a flip of the replay flag restarts the same video either way",
      [
        ["a", true, [["seekTo", 0, true]]],
        ["a", false, [["loadVideoById", "a"]]],
        ["a", false, []],
      ],
    ],
    [
      "a new video loads even while the replay flag is set",
      [
        ["a", true, [["seekTo", 0, true]]],
        ["b", true, [["loadVideoById", "b"]]],
        ["b", false, [["loadVideoById", "b"]]],
      ],
    ],
    ["a new video loads", [["c", false, [["loadVideoById", "c"]]]]],
    ["the empty id loads nothing", [["", true, []]]],
  ])("%s", (_name, steps) => {
    const { player, rerender } = readyPlayer({ videoId: "a" });
    player.take();
    for (const [videoId, forceReplay, expected] of steps) {
      rerender({ videoId, forceReplay });
      expect(player.take()).toEqual(expected);
    }
  });
});

describe("player events", () => {
  it("reports an ended video and nothing else", () => {
    const onVideoEnd = vi.fn();
    const { player } = readyPlayer({ videoId: "a", onVideoEnd });
    for (const state of [1, 2, 3, 5, -1]) act(() => player.fire("onStateChange", state));
    expect(onVideoEnd).not.toHaveBeenCalled();
    act(() => player.fire("onStateChange", 0));
    expect(onVideoEnd).toHaveBeenCalledTimes(1);
  });

  it("writes a player error to the console and keeps the video", () => {
    const onVideoEnd = vi.fn();
    const { player } = readyPlayer({ videoId: "a", onVideoEnd });
    player.take();
    act(() => player.fire("onError", 150));
    act(() => player.fire("onAutoplayBlocked"));
    expect(console.log).toHaveBeenCalledWith("error occured: 150");
    expect(player.take()).toEqual([]);
    expect(onVideoEnd).not.toHaveBeenCalled();
  });

  it("destroys the player when it goes away", () => {
    const { player, view } = readyPlayer({ videoId: "a" });
    player.take();
    view.unmount();
    expect(player.take()).toEqual([["destroy"]]);
  });

  it("renders the player element in a black box", () => {
    render(<VideoPlayer videoId="" />);
    expect(document.getElementById("player")).toHaveClass("bg-black");
  });
});
