import { PageHeader } from "@/components/page-header";
import { PageActions } from "@/components/page-actions";
import { ThemeToggle } from "@/components/theme-toggle";

export interface CollectionViewProps {
  playlistId?: string;
  channelId?: string;
  showBookmarkedOnly: boolean;
}

// Holds the place of the collection view: it shows the frame and loads nothing yet.
export function CollectionView({ playlistId, channelId, showBookmarkedOnly }: CollectionViewProps) {
  return (
    <div
      data-slot="collection-view"
      data-collection-id={playlistId ?? channelId}
      data-collection-type={playlistId !== undefined ? "playlist" : "channel"}
      data-bookmarked-only={showBookmarkedOnly}
      className="flex h-screen w-full flex-col items-center"
    >
      <PageHeader>
        <div />
        <PageActions>
          <ThemeToggle />
        </PageActions>
      </PageHeader>
      <div className="w-full flex-1" />
    </div>
  );
}
