import { EmptyPage } from "./empty-page";

export function PlaylistsPage() {
  return <EmptyPage title="Playlists" hint="Select a playlist to view videos" />;
}

export function ChannelsPage() {
  return <EmptyPage title="Channels" hint="Select a channel to view videos" />;
}

export function BookmarksPage() {
  return (
    <EmptyPage title="Bookmarks" hint="Select a channel or playlist to view bookmarked videos" />
  );
}
