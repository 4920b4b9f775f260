import { invoke } from "./core";

export const DRAG_REGION_ATTRIBUTE = "data-shell-drag-region";

export async function setAlwaysOnTop(value: boolean): Promise<void> {
  await invoke("window:set-always-on-top", { value });
}

export async function startDragging(): Promise<void> {
  await invoke("window:start-dragging", {});
}

export async function toggleMaximize(): Promise<void> {
  await invoke("window:internal-toggle-maximize", {});
}

// Only the element that carries the attribute itself counts; its children do not inherit it.
function isDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const value = target.getAttribute(DRAG_REGION_ATTRIBUTE);
  return value !== null && value !== "false";
}

// A press starts a native drag; a double click toggles maximize when released where it was pressed.
export function installDragRegions(root: Document = document): () => void {
  let doubleClickAt: { x: number; y: number } | null = null;

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !isDragRegion(event.target)) return;
    if (event.detail === 1) {
      doubleClickAt = null;
      void startDragging().catch(() => {});
    } else if (event.detail === 2) {
      doubleClickAt = { x: event.clientX, y: event.clientY };
    }
  };
  const onMouseUp = (event: MouseEvent) => {
    const pressedAt = doubleClickAt;
    doubleClickAt = null;
    if (event.button !== 0 || !pressedAt || !isDragRegion(event.target)) return;
    if (pressedAt.x === event.clientX && pressedAt.y === event.clientY) {
      void toggleMaximize().catch(() => {});
    }
  };

  root.addEventListener("mousedown", onMouseDown);
  root.addEventListener("mouseup", onMouseUp);
  return () => {
    root.removeEventListener("mousedown", onMouseDown);
    root.removeEventListener("mouseup", onMouseUp);
  };
}
