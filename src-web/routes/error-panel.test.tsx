import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { RouterProvider } from "@tanstack/react-router";
import { createAppRouter } from "./router";

vi.mock("@/components/collection-view", () => ({
  CollectionView: () => {
    throw new Error("record is damaged");
  },
}));

describe("a failure while rendering", () => {
  it("replaces the whole window with the error panel until the next navigation", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    window.history.replaceState(null, "", "/#/playlist/PL1");
    const router = createAppRouter();
    const user = userEvent.setup();
    render(<RouterProvider router={router} />);

    expect(await screen.findByText("Something went wrong!")).toBeInTheDocument();
    expect(document.querySelector("[data-sidebar=sidebar]")).not.toBeInTheDocument();
    // The panel opens with the message hidden in a production build and shown in a test build.
    const shown = () => screen.queryByText("record is damaged") !== null;
    const before = shown();
    await user.click(screen.getByRole("button", { name: before ? "Hide Error" : "Show Error" }));
    expect(shown()).toBe(!before);
    await user.click(screen.getByRole("button", { name: before ? "Show Error" : "Hide Error" }));
    expect(shown()).toBe(before);

    void router.navigate({ to: "/bookmarks" });
    expect(await screen.findByText("Select a channel or playlist to view bookmarked videos"));
    await waitFor(() =>
      expect(screen.queryByText("Something went wrong!")).not.toBeInTheDocument(),
    );
    error.mockRestore();
    warn.mockRestore();
  });
});
