import { act, fireEvent, render, screen } from "@testing-library/react";
import { PageTitle } from "@/components/page-title";
import { SidebarProvider, useSidebar } from "./sidebar-provider";

function State() {
  const { state, open, toggleSidebar } = useSidebar();
  return (
    <button type="button" data-testid="state" data-open={open} onClick={toggleSidebar}>
      {state}
    </button>
  );
}

const state = () => screen.getByTestId("state").textContent;

describe("sidebar state", () => {
  it.each([
    { key: "b", ctrlKey: true, metaKey: false, toggles: true },
    { key: "b", ctrlKey: false, metaKey: true, toggles: true },
    { key: "b", ctrlKey: true, metaKey: false, shiftKey: true, toggles: true },
    { key: "B", ctrlKey: true, metaKey: false, toggles: false },
    { key: "b", ctrlKey: false, metaKey: false, toggles: false },
    { key: "n", ctrlKey: true, metaKey: false, toggles: false },
  ])("key $key ctrl=$ctrlKey meta=$metaKey toggles: $toggles", ({ toggles, ...keys }) => {
    render(
      <SidebarProvider>
        <State />
        <input aria-label="field" />
      </SidebarProvider>,
    );
    const field = screen.getByLabelText("field");
    field.focus();
    const pressed = fireEvent.keyDown(field, keys);
    expect(state()).toBe(toggles ? "collapsed" : "expanded");
    expect(pressed).toBe(!toggles);
  });

  it("writes the cookie on every change and starts expanded whatever it holds", () => {
    document.cookie = "sidebar_state=false; path=/";
    render(
      <SidebarProvider>
        <State />
      </SidebarProvider>,
    );
    expect(state()).toBe("expanded");
    fireEvent.click(screen.getByTestId("state"));
    expect(document.cookie).toContain("sidebar_state=false");
    fireEvent.click(screen.getByTestId("state"));
    expect(document.cookie).toContain("sidebar_state=true");
    expect(state()).toBe("expanded");
  });

  it("hands changes to a controlling caller instead of keeping them", () => {
    const changes: boolean[] = [];
    render(
      <SidebarProvider open={false} onOpenChange={(open) => changes.push(open)}>
        <State />
      </SidebarProvider>,
    );
    fireEvent.click(screen.getByTestId("state"));
    expect(changes).toEqual([true]);
    expect(state()).toBe("collapsed");
  });

  it("moves page titles clear of the window buttons while collapsed", () => {
    render(
      <SidebarProvider>
        <State />
        <PageTitle>Playlists</PageTitle>
      </SidebarProvider>,
    );
    const block = screen.getByText("Playlists").parentElement!;
    expect(block).toHaveClass("pl-2");
    act(() => {
      fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    });
    expect(block).toHaveClass("pl-[6.5rem]");
    expect(block).not.toHaveClass("pl-2");
  });

  it("refuses to be used outside its provider", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<State />)).toThrow("useSidebar must be used within a SidebarProvider.");
    error.mockRestore();
  });
});
