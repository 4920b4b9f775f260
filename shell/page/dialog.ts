import { invoke } from "./core";

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return invoke<boolean>("dialog:confirm", { message, ...options });
}
