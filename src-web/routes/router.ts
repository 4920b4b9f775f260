import { createBrowserHistory, parseHref, type RouterHistory } from "@tanstack/history";
import { createRouter } from "@tanstack/react-router";
import { routeTree } from "./route-tree";

// Hash history whose location is the text after the first "#" alone: route path, route query and
// the route's own fragment. The page's own query stays in the address and is no part of the route.
export function createRouteHistory(win: Window = window): RouterHistory {
  return createBrowserHistory({
    window: win,
    parseLocation: () => {
      const hash = win.location.hash;
      return parseHref(hash ? hash.slice(1) : "/", win.history.state);
    },
    createHref: (href) => `${win.location.pathname}${win.location.search}#${href}`,
  });
}

export function createAppRouter(history: RouterHistory = createRouteHistory()) {
  return createRouter({ routeTree, history });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}
