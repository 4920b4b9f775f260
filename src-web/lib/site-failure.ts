// Failures of site reading. The shell's services fail with plain texts, the page's own
// code with errors; either way the text shown to the user is the failure's message.

export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return String(failure);
}

/** The site answered 429: whoever pages or loops over collections must stop asking. */
export class RateLimitError extends Error {
  override name = "RateLimitError";
}

/** An error whose message carries a prefix, keeping the failure it wraps as its cause. */
export function wrapFailure(prefix: string, failure: unknown): Error {
  return new Error(prefix + failureMessage(failure), { cause: failure });
}

export function isRateLimited(failure: unknown): boolean {
  for (let seen = 0, at = failure; at !== undefined && seen < 16; seen++) {
    if (at instanceof RateLimitError) return true;
    at = at instanceof Error ? at.cause : undefined;
  }
  return false;
}
