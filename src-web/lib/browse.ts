import { rememberSource } from "./decoded-text";
import { statusFailure } from "./site-failure";
import { bodyText, discardBody, withDeadline, type SiteIo } from "./site-io";
import { SITE_ORIGIN, type InnerTubeConfig } from "./site-page";

export const BROWSE_URL = `${SITE_ORIGIN}/youtubei/v1/browse?prettyPrint=false`;
export const BROWSE_FALLBACK_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) " +
  "Chrome/58.0.3029.110 Safari/537.3";
export const BROWSE_CLIENT_NAME = "1";
export const BROWSE_CLIENT_VERSION = "2.20250213.05.00";
export const BROWSE_TIMEOUT_MS = 10_000;

export const RATE_LIMITED = "Rate limit exceeded. Please try again later.";
export const HTTP_ERROR = "HTTP error! status: ";
export const INVALID_RESPONSE = "Invalid response format";

/** What follows `context` in the body: a first page by browse id, or the next page by token. */
export type BrowseTarget = { browseId: string } | { continuation: string };

// The page's own user agent for the browse request, or undefined when its client names none.
function pageUserAgent(config: InnerTubeConfig): unknown {
  const context = config.INNERTUBE_CONTEXT as { client?: unknown } | null | undefined;
  const client = context?.client;
  if (client === undefined || client === null) {
    throw new Error("The page configuration has no INNERTUBE_CONTEXT.client");
  }
  return (client as { userAgent?: unknown }).userAgent;
}

/** One POST to the browse interface; the decoded answer, an object or an array. */
export function browseRequest(
  config: InnerTubeConfig,
  fallbackUserAgent: string,
  target: BrowseTarget,
  io: SiteIo,
): Promise<object> {
  return withDeadline(io.clock, BROWSE_TIMEOUT_MS, async (signal) => {
    const body = JSON.stringify({ context: config.INNERTUBE_CONTEXT, ...target });
    const pageAgent = pageUserAgent(config);
    const userAgent =
      typeof pageAgent === "string" && pageAgent !== "" ? pageAgent : fallbackUserAgent;
    const response = await io.http(BROWSE_URL, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        "User-Agent": userAgent,
        "X-YouTube-Client-Name": BROWSE_CLIENT_NAME,
        "X-YouTube-Client-Version": BROWSE_CLIENT_VERSION,
        Origin: SITE_ORIGIN,
      },
      body,
      signal,
    });
    if (response.status < 200 || response.status > 299) {
      discardBody(response);
      const status = response.status;
      throw statusFailure(status, status === 429 ? RATE_LIMITED : HTTP_ERROR + status);
    }
    const text = await bodyText(response);
    const answer = JSON.parse(text) as unknown;
    if (typeof answer !== "object" || answer === null) throw new Error(INVALID_RESPONSE);
    return rememberSource(answer, text);
  });
}

/** The pause before browse request n + 1 of an import, n being the requests made so far. */
export function pauseBeforeNextPage(requestsMade: number): number {
  return Math.min(1000 * 2 ** requestsMade, 10_000);
}

// Paging ends at the latest after this many browse requests of one import, and at once when
// the site hands back a token that was already sent: a site that keeps continuing, or loops,
// must not keep an import (and with it a refresh pass) asking forever.
export const BROWSE_REQUEST_CAP = 20;

export function pageFollows(
  token: string | null,
  sent: Set<string>,
  requests: number,
): token is string {
  return token !== null && !sent.has(token) && requests < BROWSE_REQUEST_CAP;
}
