// Playlist and channel pages of the fixture site, shaped as the site serves them: page data in a
// script, one first page of videos, no further pages. Each collection's videos can be changed
// while a journey runs, so that a refresh finds new ones. A collection's `layout` is the site's
// older renderer layout (the default), the lockup layout it serves today, or 'unknown': entries
// of a kind no version reads, as after the site's next change.

function lockup(renderer, id) {
  const base = {
    contentId: id,
    contentType: 'LOCKUP_CONTENT_TYPE_VIDEO',
    contentImage: {
      thumbnailViewModel: {
        image: { sources: [{ url: `https://i.ytimg.com/vi/${id}/hq.jpg`, width: 480, height: 360 }] },
        overlays: [{ thumbnailBottomOverlayViewModel: { badges: [{ thumbnailBadgeViewModel: { text: '4:20' } }] } }],
      },
    },
    metadata: { lockupMetadataViewModel: { title: { content: `Video ${id}` } } },
  };
  return renderer === 'playlist'
    ? { lockupViewModel: base }
    : { richItemRenderer: { content: { lockupViewModel: base } } };
}

function video(renderer, id, layout = 'renderer') {
  if (layout === 'lockup') return lockup(renderer, id);
  if (layout === 'unknown') return { futureVideoViewModel: { id } };
  const base = {
    videoId: id,
    thumbnail: { thumbnails: [{ url: `https://i.ytimg.com/vi/${id}/hq.jpg`, width: 480, height: 360 }] },
    title: { runs: [{ text: `Video ${id}` }] },
    lengthText: { simpleText: '4:20' },
  };
  return renderer === 'playlist'
    ? { playlistVideoRenderer: base }
    : { richItemRenderer: { content: { videoRenderer: base } } };
}

function playlistData(title, ids, layout) {
  const entries = ids.map((id) => video('playlist', id, layout));
  const list = layout === 'renderer' ? [{ playlistVideoListRenderer: { contents: entries } }] : entries;
  return {
    contents: {
      twoColumnBrowseResultsRenderer: {
        tabs: [{
          tabRenderer: {
            selected: true,
            content: {
              sectionListRenderer: {
                contents: [{
                  itemSectionRenderer: { contents: list },
                }],
              },
            },
          },
        }],
      },
    },
    metadata: { playlistMetadataRenderer: { title } },
  };
}

function channelData(id, title, ids, layout) {
  const videos = {
    tabRenderer: {
      title: 'Videos',
      selected: true,
      content: { richGridRenderer: { contents: ids.map((v) => video('channel', v, layout)) } },
    },
  };
  // today's channels without a Home tab: Videos first, the search box after it
  const tabs = layout === 'renderer'
    ? [{ tabRenderer: { title: 'Home', content: { sectionListRenderer: { contents: [] } } } }, videos]
    : [videos, { expandableTabRenderer: { title: 'Search' } }];
  return {
    contents: { twoColumnBrowseResultsRenderer: { tabs } },
    metadata: { channelMetadataRenderer: { externalId: id, title } },
  };
}

function page(data) {
  const json = JSON.stringify(data).replace(/</g, '\\u003c');
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Fixture</title>
<script nonce="a">var ytInitialData = ${json};</script></head><body></body></html>`;
}

function html(body) {
  return (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body());
  };
}

/**
 * Routes for `startFixtureSite` serving `playlists` ({id: {title, videos}}) and `channels`
 * ({id: {title, handle, videos}}) at every address the app reads them from. The records stay
 * live: changing `videos` changes what the next request is answered.
 */
export function libraryRoutes({ playlists = {}, channels = {} }) {
  const routes = {};
  for (const [id, p] of Object.entries(playlists)) {
    const serve = html(() => page(playlistData(p.title, p.videos, p.layout ?? 'renderer')));
    const list = encodeURIComponent(id);
    routes[`youtube.com /playlist?list=${list}`] = serve;
    routes[`www.youtube.com /playlist?list=${list}`] = serve;
  }
  for (const [id, c] of Object.entries(channels)) {
    const serve = html(() => page(channelData(id, c.title, c.videos, c.layout ?? 'renderer')));
    routes[`www.youtube.com /channel/${encodeURIComponent(id)}/videos`] = serve;
    if (c.handle) routes[`www.youtube.com /@${c.handle}/videos`] = serve;
  }
  return routes;
}
