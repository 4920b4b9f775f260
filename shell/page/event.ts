import { invoke } from "./core";
import { addEventHandler, removeEventHandler } from "./transport";

export const WINDOW_FOCUS = "window-focus";

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

export async function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
): Promise<UnlistenFn> {
  const id = await invoke<number>("event:listen", { event });
  addEventHandler(event, id, (payload) => handler({ event, id, payload: payload as T }));
  return () => {
    // Nothing is heard any more whether or not the native side confirms.
    unlisten(event, id).catch(() => {});
  };
}

// Local delivery stops at once; the native side is told afterwards.
export async function unlisten(event: string, id: number): Promise<void> {
  removeEventHandler(event, id);
  await invoke("event:unlisten", { event, id });
}
