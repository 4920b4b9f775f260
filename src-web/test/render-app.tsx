import { render } from "@testing-library/react";
import { RouterProvider } from "@tanstack/react-router";
import { createAppRouter } from "@/routes/router";

/** Renders the whole page, as the entry does, on the route `fragment`. */
export function renderApp(fragment = "/") {
  window.history.replaceState(null, "", `/#${fragment}`);
  const router = createAppRouter();
  const view = render(<RouterProvider router={router} />);
  return { router, ...view };
}

/** The route part of the page's address. */
export const currentRoute = () => decodeURIComponent(window.location.hash.slice(1));
