import { Channel, invoke, Resource } from "./core";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
  rid: number;
}

export class Update extends Resource {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.version = metadata.version;
    this.currentVersion = metadata.currentVersion;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
  }

  async download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>((event) => onEvent?.(event));
    try {
      await invoke("updater:download", { rid: this.rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }

  async install(): Promise<void> {
    await invoke("updater:install", { rid: this.rid });
  }

  // Lets go of the update and of the package its download holds natively. The update cannot be
  // used afterwards.
  async close(): Promise<void> {
    await invoke("resources:close", { rid: this.rid });
  }
}

export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("updater:check", {});
  return metadata ? new Update(metadata) : null;
}
