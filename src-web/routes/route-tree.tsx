import {
  createRootRoute,
  createRoute,
  ErrorComponent,
  type ErrorComponentProps,
} from "@tanstack/react-router";
import { CollectionView } from "@/components/collection-view";
import { HomePage } from "./home-page";
import { BookmarksPage, ChannelsPage, PlaylistsPage } from "./pages";
import { RootLayout } from "./root-layout";

// An error anywhere replaces the whole window, root layout included.
function PassToRoot({ error }: ErrorComponentProps): never {
  throw error;
}

// The routes declare no search schema: the router's JSON reading stands, and any value but
// absent, false, 0, null or empty text turns bookmarked-only on.
function bookmarkedOnly(search: Record<string, unknown>): boolean {
  return Boolean(search.showBookmarkedOnly);
}

export const rootRoute = createRootRoute({
  component: RootLayout,
  errorComponent: ErrorComponent,
  notFoundComponent: () => <p>Not Found</p>,
});

export const IndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  component: HomePage,
  errorComponent: PassToRoot,
});

export const PlaylistIndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/playlist/",
  component: PlaylistsPage,
  errorComponent: PassToRoot,
});

export const ChannelIndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/channel/",
  component: ChannelsPage,
  errorComponent: PassToRoot,
});

export const BookmarksRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/bookmarks",
  component: BookmarksPage,
  errorComponent: PassToRoot,
});

export const PlaylistPlaylistIdRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/playlist/$playlistId",
  component: function PlaylistRoute() {
    const { playlistId } = PlaylistPlaylistIdRoute.useParams();
    const search = PlaylistPlaylistIdRoute.useSearch() as Record<string, unknown>;
    return <CollectionView playlistId={playlistId} showBookmarkedOnly={bookmarkedOnly(search)} />;
  },
  errorComponent: PassToRoot,
});

export const ChannelChannelIdRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/channel/$channelId",
  component: function ChannelRoute() {
    const { channelId } = ChannelChannelIdRoute.useParams();
    const search = ChannelChannelIdRoute.useSearch() as Record<string, unknown>;
    return <CollectionView channelId={channelId} showBookmarkedOnly={bookmarkedOnly(search)} />;
  },
  errorComponent: PassToRoot,
});

export const routeTree = rootRoute.addChildren([
  IndexRoute,
  PlaylistIndexRoute,
  ChannelIndexRoute,
  BookmarksRoute,
  PlaylistPlaylistIdRoute,
  ChannelChannelIdRoute,
]);
