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

// Each item's action hears only its own item: the channel passes its message on only when it
// names that item.
function toWire(entry: MenuEntry, channels: Channel<string>[]) {
  if ("separator" in entry) return { separator: true };
  const { id, text, action } = entry;
  if (!action) return { id, text };
  const channel = new Channel<string>((chosen) => {
    if (chosen === id) action(chosen);
  });
  channels.push(channel);
  return { id, text, action: channel };
}

export class Menu extends Resource {
  private channels: Channel<string>[] = [];

  static async new(options: { items?: MenuEntry[] } = {}): Promise<Menu> {
    const channels: Channel<string>[] = [];
    const items = (options.items ?? []).map((entry) => toWire(entry, channels));
    let rid: number;
    try {
      rid = await invoke<number>("menu:new", { items });
    } catch (failure) {
      for (const channel of channels) channel.close();
      throw failure;
    }
    const menu = new Menu(rid);
    menu.channels = channels;
    return menu;
  }

  async append(items: MenuEntry | MenuEntry[]): Promise<void> {
    const list = Array.isArray(items) ? items : [items];
    const channels: Channel<string>[] = [];
    const wire = list.map((entry) => toWire(entry, channels));
    this.channels.push(...channels);
    await invoke("menu:append", { rid: this.rid, items: wire });
  }

  // Opens at the pointer in the calling window; completes once the menu has closed, after the
  // chosen item's action has run.
  async popup(): Promise<void> {
    await invoke("menu:popup", { rid: this.rid });
  }

  // Lets go of the items' actions and of the native menu. The menu cannot be used afterwards.
  async close(): Promise<void> {
    for (const channel of this.channels.splice(0)) channel.close();
    await invoke("resources:close", { rid: this.rid });
  }
}
