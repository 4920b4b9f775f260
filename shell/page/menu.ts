import { Channel, invoke, Resource } from "./core";

export interface MenuItemOptions {
  id: string;
  text: string;
  action?: (id: string) => void;
}

export interface MenuSeparator {
  separator: true;
}

export type MenuEntry = MenuItemOptions | MenuSeparator;

export const SEPARATOR: MenuSeparator = { separator: true };

function toWire(entry: MenuEntry) {
  if ("separator" in entry) return { separator: true };
  const { id, text, action } = entry;
  if (!action) return { id, text };
  return { id, text, action: new Channel<string>((chosen) => action(chosen)) };
}

export class Menu extends Resource {
  static async new(options: { items?: MenuEntry[] } = {}): Promise<Menu> {
    const rid = await invoke<number>("menu:new", { items: (options.items ?? []).map(toWire) });
    return new Menu(rid);
  }

  async append(items: MenuEntry | MenuEntry[]): Promise<void> {
    const list = Array.isArray(items) ? items : [items];
    await invoke("menu:append", { rid: this.rid, items: list.map(toWire) });
  }

  // Opens at the pointer in the calling window; completes once the menu has closed.
  async popup(): Promise<void> {
    await invoke("menu:popup", { rid: this.rid });
  }
}
