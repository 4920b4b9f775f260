import { invoke } from "./core";

// Answers only by failing: on success the process is replaced.
export async function relaunch(): Promise<void> {
  await invoke("process:restart", {});
}
