import { invoke, Resource } from "./core";

export interface StoreOptions {
  autoSave?: boolean;
}

export class Store extends Resource {
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[unknown, boolean]>("store:get", { rid: this.rid, key });
    return exists ? (value as T) : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke("store:set", { rid: this.rid, key, value });
  }

  async save(): Promise<void> {
    await invoke("store:save", { rid: this.rid });
  }
}

export async function load(path: string, options: StoreOptions = {}): Promise<Store> {
  const rid = await invoke<number>("store:load", { path, autoSave: options.autoSave ?? false });
  return new Store(rid);
}
