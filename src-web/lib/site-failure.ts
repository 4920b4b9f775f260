// Failures of site reading. The shell's services fail with plain texts, the page's own
// code with errors; either way the text shown to the user is the failure's message.

export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return String(failure);
}

/**
 * The site refuses us: rate limiting (429), a block (403) or no service for now (503). Whoever
 * pages or loops over collections must stop asking, as every further request would be refused.
 */
export class SiteRefusedError extends Error {
  override name = "SiteRefusedError";
}

const REFUSING_STATUSES = new Set([403, 429, 503]);

/** The failure for an answer with a status outside 200-299 and this message. */
export function statusFailure(status: number, message: string): Error {
  return REFUSING_STATUSES.has(status) ? new SiteRefusedError(message) : new Error(message);
}

/** An error whose message carries a prefix, keeping the failure it wraps as its cause. */
export function wrapFailure(prefix: string, failure: unknown): Error {
  return new Error(prefix + failureMessage(failure), { cause: failure });
}

export function isRefusedBySite(failure: unknown): boolean {
  for (let seen = 0, at = failure; at !== undefined && seen < 16; seen++) {
    if (at instanceof SiteRefusedError) return true;
    at = at instanceof Error ? at.cause : undefined;
  }
  return false;
}
