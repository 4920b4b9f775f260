import { render, screen, waitFor } from "@testing-library/react";
import { RouterProvider } from "@tanstack/react-router";
import { createAppRouter } from "./router";

function renderAt(fragment: string) {
  window.history.replaceState(null, "", `/${fragment ? `#${fragment}` : ""}`);
  const router = createAppRouter();
  render(<RouterProvider router={router} />);
  return router;
}

const view = () => document.querySelector("[data-slot=collection-view]");

describe("routes", () => {
  it.each([
    ["", "Pelmora"],
    ["/", "A YouTube Playlist & Channel Player"],
    ["/playlist", "Select a playlist to view videos"],
    ["/playlist/", "Select a playlist to view videos"],
    ["/channel", "Select a channel to view videos"],
    ["/channel/", "Select a channel to view videos"],
    ["/bookmarks", "Select a channel or playlist to view bookmarked videos"],
    ["/nowhere", "Not Found"],
  ])("fragment %j shows %j", async (fragment, text) => {
    renderAt(fragment);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(document.querySelector("[data-sidebar=sidebar]")).toBeInTheDocument();
  });

  it.each([
    ["/playlist/PL1", "PL1", "playlist", "false"],
    ["/playlist/PL1?showBookmarkedOnly=false", "PL1", "playlist", "false"],
    ["/playlist/PL1?showBookmarkedOnly=0", "PL1", "playlist", "false"],
    ["/playlist/PL1?showBookmarkedOnly=null", "PL1", "playlist", "false"],
    ["/playlist/PL1?showBookmarkedOnly=", "PL1", "playlist", "false"],
    ["/playlist/PL1?showBookmarkedOnly=true", "PL1", "playlist", "true"],
    ["/channel/UC%20x?showBookmarkedOnly=1&other=2", "UC x", "channel", "true"],
    ["/channel/UCx?showBookmarkedOnly=yes", "UCx", "channel", "true"],
  ])("fragment %j opens %s as a %s with bookmarked-only %s", async (fragment, id, type, only) => {
    renderAt(fragment);
    // nothing is stored: the view reports the record missing once its load ends
    await screen.findByText("Playlist or channel not found");
    expect(view()).toHaveAttribute("data-collection-id", id);
    expect(view()).toHaveAttribute("data-collection-type", type);
    expect(view()).toHaveAttribute("data-bookmarked-only", only);
  });

  it.each([
    ["/?x=1#/playlist/PL1?showBookmarkedOnly=false", "false"],
    ["/?showBookmarkedOnly=true#/playlist/PL1", "false"],
    ["/?a=b#/playlist/PL1?showBookmarkedOnly=true", "true"],
  ])("reads the route's query from the fragment alone: %s", async (address, only) => {
    window.history.replaceState(null, "", address);
    render(<RouterProvider router={createAppRouter()} />);
    await screen.findByText("Playlist or channel not found");
    expect(view()).toHaveAttribute("data-collection-id", "PL1");
    expect(view()).toHaveAttribute("data-bookmarked-only", only);
  });

  it("writes the route after the page's own path, with the flag as JSON", async () => {
    const router = renderAt("/");
    await screen.findByText("Pelmora");
    void router.navigate({
      to: "/playlist/$playlistId",
      params: { playlistId: "PL 1" },
      search: { showBookmarkedOnly: true },
    });
    await waitFor(() => expect(view()).toHaveAttribute("data-collection-id", "PL 1"));
    expect(window.location.pathname).toBe("/");
    expect(window.location.hash).toBe("#/playlist/PL%201?showBookmarkedOnly=true");
    expect(view()).toHaveAttribute("data-bookmarked-only", "true");
  });

  it("cancels the web view's context menu and text selection everywhere", async () => {
    renderAt("/");
    await screen.findByText("Pelmora");
    const heading = screen.getByText("Pelmora");
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    const select = new Event("selectstart", { bubbles: true, cancelable: true });
    heading.dispatchEvent(menu);
    heading.dispatchEvent(select);
    expect([menu.defaultPrevented, select.defaultPrevented]).toEqual([true, true]);
  });

  it("marks the page header as a window-drag region", async () => {
    renderAt("/bookmarks");
    const title = await screen.findByRole("heading", { name: "Bookmarks" });
    const nav = document.querySelector("nav")!;
    expect(nav).toHaveAttribute("data-shell-drag-region");
    expect(title.closest("[data-shell-drag-region]")).toBe(nav);
  });
});
