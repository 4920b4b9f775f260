import { act, render, renderHook, screen } from "@testing-library/react";
import { toast } from "./use-toast";
import { Toaster } from "./toaster";

// The toast store is page-wide module state: each test takes a fresh copy of the module.
async function freshStore() {
  vi.resetModules();
  return import("./use-toast");
}

describe("toast store", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("numbers toasts from 1 and keeps only the newest", async () => {
    const { toast, useToast } = await freshStore();
    const { result } = renderHook(() => useToast());
    let ids: string[] = [];
    act(() => {
      ids = [toast({ title: "one" }).id, toast({ title: "two", variant: "destructive" }).id];
    });
    expect(ids).toEqual(["1", "2"]);
    expect(result.current.toasts).toHaveLength(1);
    expect(result.current.toasts[0]).toMatchObject({ id: "2", title: "two", open: true });
  });

  it.each([
    { name: "its own dismiss", close: (t: { dismiss(): void }) => t.dismiss() },
    {
      name: "the element's onOpenChange(false)",
      close: (_: unknown, toasts: { onOpenChange?: (open: boolean) => void }[]) =>
        toasts[0].onOpenChange?.(false),
    },
  ])("closing by $name marks it closed and removes it 1,000,000 ms later", async ({ close }) => {
    const { toast, useToast } = await freshStore();
    const { result } = renderHook(() => useToast());
    let handle!: ReturnType<typeof toast>;
    act(() => {
      handle = toast({ title: "done" });
    });
    act(() => close(handle, result.current.toasts));
    expect(result.current.toasts[0].open).toBe(false);
    act(() => vi.advanceTimersByTime(999_999));
    expect(result.current.toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts).toEqual([]);
  });

  it("dismisses every toast when no id is given, and updates by id", async () => {
    const { toast, useToast } = await freshStore();
    const { result } = renderHook(() => useToast());
    let handle!: ReturnType<typeof toast>;
    act(() => {
      handle = toast({ title: "first" });
      handle.update({ title: "changed", description: "more" });
    });
    expect(result.current.toasts[0]).toMatchObject({ title: "changed", description: "more" });
    act(() => result.current.dismiss());
    expect(result.current.toasts.map((t) => t.open)).toEqual([false]);
  });

  it("lets a timer for a pushed-out toast remove nothing", async () => {
    const { toast, useToast } = await freshStore();
    const { result } = renderHook(() => useToast());
    act(() => {
      toast({ title: "old" }).dismiss();
      toast({ title: "new" });
    });
    act(() => vi.advanceTimersByTime(1_000_000));
    expect(result.current.toasts.map((t) => t.title)).toEqual(["new"]);
  });

  it("shows a toast with its texts and closes it after 5 s", () => {
    render(<Toaster />);
    act(() => {
      toast({ title: "Refresh failed", description: "no network", variant: "destructive" });
    });
    expect(screen.getByText("Refresh failed")).toBeInTheDocument();
    expect(screen.getByText("no network")).toBeInTheDocument();
    const element = screen.getByText("Refresh failed").closest("[data-slot=toast]")!;
    expect(element).toHaveClass("destructive");
    expect(element).toHaveAttribute("data-state", "open");
    act(() => vi.advanceTimersByTime(5_000));
    expect(element).toHaveAttribute("data-state", "closed");
  });
});
