// Reads one JSON value that starts in the middle of a larger text (a page script), ignoring
// whatever follows it. The value's end is found with one linear, string-aware scan and the
// value is parsed once; a pasted page of several megabytes is never searched backwards.
import { stringEnd } from "@shell/page/json-array";

const QUOTE = 0x22;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

export function isJsonSpace(code: number): boolean {
  return code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
}

export function skipJsonSpace(text: string, at: number): number {
  while (at < text.length && isJsonSpace(text.charCodeAt(at))) at++;
  return at;
}

function containerEnd(text: string, open: number): number {
  let depth = 0;
  const length = text.length;
  for (let i = open; i < length; i++) {
    const code = text.charCodeAt(i);
    if (code === QUOTE) {
      const end = stringEnd(text, i);
      if (end < 0) return -1;
      i = end - 1;
    } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
      depth++;
    } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
      if (--depth === 0) return i + 1;
    }
  }
  return -1;
}

function isNumberChar(code: number): boolean {
  return (
    (code >= 0x30 && code <= 0x39) ||
    code === 0x2d ||
    code === 0x2b ||
    code === 0x2e ||
    code === 0x65 ||
    code === 0x45
  );
}

/**
 * Where the JSON value starting exactly at `start` would end, or -1 when no value can
 * start there. The extent is only a candidate; parsing decides whether it is valid.
 */
export function jsonValueEnd(text: string, start: number): number {
  const code = text.charCodeAt(start);
  if (code === OPEN_BRACE || code === OPEN_BRACKET) return containerEnd(text, start);
  if (code === QUOTE) return stringEnd(text, start);
  if (isNumberChar(code)) {
    let end = start + 1;
    while (end < text.length && isNumberChar(text.charCodeAt(end))) end++;
    return end;
  }
  for (const literal of ["true", "false", "null"]) {
    if (text.startsWith(literal, start)) return start + literal.length;
  }
  return -1;
}

export interface JsonRead {
  value: unknown;
  end: number;
}

/** The JSON value starting exactly at `start`, or undefined when none can be read there. */
export function readJsonValue(text: string, start: number): JsonRead | undefined {
  const end = jsonValueEnd(text, start);
  if (end < 0) return undefined;
  try {
    return { value: JSON.parse(text.slice(start, end)) as unknown, end };
  } catch {
    return undefined;
  }
}
