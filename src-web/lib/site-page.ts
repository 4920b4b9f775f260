import { rememberSource } from "./decoded-text";
import { readJsonValue, skipJsonSpace } from "./embedded-json";
import { scriptTexts } from "./page-scripts";
import { statusFailure } from "./site-failure";
import { bodyText, discardBody, shellIo, withDeadline, type SiteIo } from "./site-io";

export const SITE_DOMAIN = "youtube.com";
export const SITE_ORIGIN = "https://www.youtube.com";

export const PAGE_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) " +
  "Chrome/237.84.2.178 Safari/537.36";

// A page that never finishes arriving must not hold an import, or a whole refresh pass, forever.
export const PAGE_TIMEOUT_MS = 30_000;

export const PAGE_FETCH_FAILED = "Failed to fetch playlist page: ";
export const INVALID_YTCFG_ARGUMENTS = "Invalid arguments. Use set(object) or set(key, value)";

const DATA_MARKER = "ytInitialData =";
const CONFIG_MARKER = "INNERTUBE_API_KEY";
const SETTER = "ytcfg.set(";

export const INNER_TUBE_KEYS = [
  "INNERTUBE_API_KEY",
  "INNERTUBE_API_VERSION",
  "INNERTUBE_CLIENT_NAME",
  "INNERTUBE_CLIENT_VERSION",
  "INNERTUBE_CONTEXT",
] as const;

export type InnerTubeConfig = Partial<Record<(typeof INNER_TUBE_KEYS)[number], unknown>>;

export interface PageData {
  /** The page data as the page set it; undefined when no script yields one. */
  ytInitialData: unknown;
  /** The page configuration; null when no script mentions the API key. */
  innerTube: InnerTubeConfig | null;
}

/** The site page of a stored playlist, on the site's web origin. */
export function playlistPageUrl(id: string): string {
  return `${SITE_ORIGIN}/playlist?list=${encodeURIComponent(id)}`;
}

/** The videos page of a stored channel, on the site's web origin. */
export function channelVideosUrl(id: string): string {
  return `${SITE_ORIGIN}/channel/${encodeURIComponent(id)}/videos`;
}

export function isPlaylistUrl(text: string): boolean {
  return text.includes("list=") && text.includes(SITE_DOMAIN);
}

export function isChannelUrl(text: string): boolean {
  return (
    ["/channel/", "/c/", "/user/", "/@"].some((marker) => text.includes(marker)) ||
    text.includes(SITE_DOMAIN)
  );
}

export async function fetchPageData(url: string, io: SiteIo = shellIo): Promise<PageData> {
  const html = await withDeadline(io.clock, PAGE_TIMEOUT_MS, async (signal) => {
    const response = await io.http(url, {
      method: "GET",
      headers: { "User-Agent": PAGE_USER_AGENT },
      signal,
    });
    if (response.status < 200 || response.status > 299) {
      discardBody(response);
      throw statusFailure(response.status, PAGE_FETCH_FAILED + response.statusText);
    }
    return bodyText(response);
  });
  return readPage(html);
}

/** The page data and configuration of a page's HTML. */
export function readPage(html: string): PageData {
  let ytInitialData: unknown = undefined;
  let innerTube: InnerTubeConfig | null = null;
  for (const script of scriptTexts(html)) {
    if (script.includes(DATA_MARKER)) {
      const found = pageDataOf(script);
      if (found) ytInitialData = found.value;
    }
    if (script.includes(CONFIG_MARKER)) {
      const ytcfg = configurationOf(script);
      innerTube = {};
      for (const key of INNER_TUBE_KEYS) {
        if (ytcfg.has(key)) innerTube[key] = ytcfg.get(key);
      }
    }
  }
  return { ytInitialData, innerTube };
}

function pageDataOf(script: string): { value: unknown } | undefined {
  for (let at = script.indexOf(DATA_MARKER); at >= 0; at = script.indexOf(DATA_MARKER, at + 1)) {
    const read = readJsonValue(script, skipJsonSpace(script, at + DATA_MARKER.length));
    if (read) return { value: rememberSource(read.value, script) };
  }
  return undefined;
}

// The arguments of the setter call whose "(" ends just before `at`, or undefined when they
// are not a comma-separated list of JSON values closed by ")".
function setterArguments(script: string, at: number): unknown[] | undefined {
  const args: unknown[] = [];
  let pos = skipJsonSpace(script, at);
  if (script[pos] === ")") return args;
  for (;;) {
    const read = readJsonValue(script, pos);
    if (!read) return undefined;
    args.push(read.value);
    pos = skipJsonSpace(script, read.end);
    if (script[pos] === ")") return args;
    if (script[pos] !== ",") return undefined;
    pos = skipJsonSpace(script, pos + 1);
  }
}

/** The configuration map built from one script's setter calls, in order. */
export function configurationOf(script: string): Map<string, unknown> {
  const ytcfg = new Map<string, unknown>();
  for (let at = script.indexOf(SETTER); at >= 0; at = script.indexOf(SETTER, at + 1)) {
    const args = setterArguments(script, at + SETTER.length);
    if (!args) continue;
    if (args.length === 1 && typeof args[0] === "object") {
      if (args[0] === null) continue;
      for (const [name, value] of Object.entries(args[0])) ytcfg.set(name, value);
    } else if (args.length === 2) {
      const [key, value] = args;
      ytcfg.set(typeof key === "string" ? key : JSON.stringify(key), value);
    } else {
      throw new Error(INVALID_YTCFG_ARGUMENTS);
    }
  }
  return ytcfg;
}
