import { screen } from "@testing-library/react";

describe("entry", { timeout: 60_000 }, () => {
  beforeEach(() => {
    vi.resetModules();
    window.history.replaceState(null, "", "/");
  });

  it("mounts nothing into a root that already has content", async () => {
    document.body.innerHTML = `<div id="root"><p>left over</p></div>`;
    await import("./main");
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.getElementById("root")!.innerHTML).toBe("<p>left over</p>");
  });

  it("mounts the page into an empty root", async () => {
    document.body.innerHTML = `<div id="root"></div>`;
    await import("./main");
    expect(await screen.findByText("A YouTube Playlist & Channel Player")).toBeInTheDocument();
  });
});
