import { invoke } from "./core";

export async function openUrl(url: string): Promise<void> {
  await invoke("opener:open-url", { url, with: null });
}
