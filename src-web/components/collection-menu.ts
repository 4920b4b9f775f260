import { Menu, SEPARATOR } from "@shell/page/menu";
import { openUrl } from "@shell/page/opener";
import type { CollectionType } from "@/lib/store";
import { SITE_ORIGIN } from "@/lib/site-page";

export const VIEW_IN_BROWSER = "viewInBrowser";

export function deleteItemId(type: CollectionType, id: string): string {
  return `delete-${type}-${id}`;
}

/** The collection's page on the site, as "View In Browser" opens it. */
export function collectionPageUrl(type: CollectionType, id: string): string {
  return type === "playlist"
    ? `${SITE_ORIGIN}/playlist?list=${encodeURIComponent(id)}`
    : `${SITE_ORIGIN}/channel/${encodeURIComponent(id)}`;
}

const failurePrefix: Record<CollectionType, string> = {
  playlist: "Error creating playlist context menu:",
  channel: "Error creating channel context menu:",
};

// The row's native menu at the pointer. "Delete" has no action here: its menu event comes back
// from the native side as a "delete-playlist" or "delete-channel" app event.
export async function showCollectionMenu(
  event: { preventDefault(): void },
  type: CollectionType,
  id: string,
): Promise<void> {
  event.preventDefault();
  try {
    const view = {
      id: VIEW_IN_BROWSER,
      text: "View In Browser",
      action: () => {
        openUrl(collectionPageUrl(type, id)).catch(() => {});
      },
    };
    const remove = { id: deleteItemId(type, id), text: "Delete" };
    const menu = await Menu.new();
    try {
      await menu.append(view);
      await menu.append(SEPARATOR);
      await menu.append(remove);
      await menu.popup();
    } finally {
      // The popup has closed and any choice has been heard: the menu is not needed any more.
      menu.close().catch(() => {});
    }
  } catch (failure) {
    console.error(failurePrefix[type], failure);
  }
}
