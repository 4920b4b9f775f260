// The text of every script element of an HTML page, in document order, as the platform's HTML
// parser (DOMParser) gives it: the raw text between the start tag and the end tag, no entity
// decoding.
//
// A site page is several megabytes of which nearly all is script text; building a document
// for it only to read those texts back costs more than the rest of an import (outside the web
// view, many times the cost of decoding the page's JSON). So a scanner reads what it can: it
// follows the HTML tokenizer only where it decides what is script text: comments, tags with
// their quoted attribute values, the escaped states inside script data, and the raw-text and
// RCDATA elements whose content can never hold a script start tag. Where the tree builder
// changes what the tokenizer does (foreign content, template contents, select and frameset
// modes), the scanner gives up and the page is parsed as a document.

const TAG_END = /[\t\n\f\r />]/;
// Start tags after which the tree builder, not the tokenizer, decides what is script text.
const TREE_DEPENDENT = new Set(["svg", "math", "template", "select", "frameset"]);
const SPACE = /[\t\n\f\r ]/;
// Elements whose content the tokenizer reads as text up to their own end tag.
const TEXT_ELEMENTS = new Set([
  "style",
  "xmp",
  "iframe",
  "noembed",
  "noframes",
  "textarea",
  "title",
]);

function isAsciiLetter(code: number): boolean {
  return (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

function endsName(html: string, at: number): boolean {
  return at >= html.length || TAG_END.test(html[at]);
}

// Whether `html` holds `</name` (any case) at `at`, followed by a tag-name end.
function isEndTag(html: string, at: number, name: string): boolean {
  return (
    html.startsWith("</", at) &&
    html.slice(at + 2, at + 2 + name.length).toLowerCase() === name &&
    at + 2 + name.length < html.length &&
    TAG_END.test(html[at + 2 + name.length])
  );
}

// Index just past the `>` that closes the tag whose attributes start at `at`, or the end.
function tagEnd(html: string, at: number): number {
  let afterEquals = false;
  for (let i = at; i < html.length; i++) {
    const c = html[i];
    if (c === ">") return i + 1;
    if (afterEquals && (c === '"' || c === "'")) {
      const close = html.indexOf(c, i + 1);
      if (close < 0) return html.length;
      i = close;
      afterEquals = false;
    } else if (c === "=") {
      afterEquals = true;
    } else if (!SPACE.test(c)) {
      afterEquals = false;
    }
  }
  return html.length;
}

function skipToEndTag(html: string, from: number, name: string): number {
  for (let at = html.indexOf("</", from); at >= 0; at = html.indexOf("</", at + 2)) {
    if (isEndTag(html, at, name)) return at;
  }
  return html.length;
}

// Script data, with its escaped states: inside `<!--`, a nested `<script` hides the next
// `</script` until `-->` or that end tag comes.
function scriptDataEnd(html: string, from: number): number {
  let escaped = false;
  let doubleEscaped = false;
  let at = from;
  for (;;) {
    const lt = html.indexOf("<", at);
    const dashes = escaped ? html.indexOf("-->", at) : -1;
    if (dashes >= 0 && (lt < 0 || dashes < lt)) {
      escaped = false;
      doubleEscaped = false;
      at = dashes + 3;
      continue;
    }
    if (lt < 0) return html.length;
    if (!escaped) {
      if (isEndTag(html, lt, "script")) return lt;
      if (html.startsWith("<!--", lt)) {
        escaped = true;
        at = lt + 2; // the dashes also count towards a `-->`, so `<!-->` closes at once
        continue;
      }
    } else if (doubleEscaped) {
      if (isEndTag(html, lt, "script")) doubleEscaped = false;
    } else {
      if (isEndTag(html, lt, "script")) return lt;
      if (
        html.slice(lt + 1, lt + 7).toLowerCase() === "script" &&
        lt + 7 < html.length &&
        TAG_END.test(html[lt + 7])
      ) {
        doubleEscaped = true;
      }
    }
    at = lt + 1;
  }
}

// Index just past the `-->`, or the `--!>` that closes a comment as well, or -1.
function commentEnd(html: string, from: number): number {
  for (let at = html.indexOf("--", from); at >= 0; at = html.indexOf("--", at + 1)) {
    if (html.startsWith(">", at + 2)) return at + 3;
    if (html.startsWith("!>", at + 2)) return at + 4;
  }
  return -1;
}

// The parser's own reading of the page.
function parsedScriptTexts(html: string): string[] {
  const document = new DOMParser().parseFromString(html, "text/html");
  return Array.from(document.querySelectorAll("script"), (script) => script.textContent ?? "");
}

// The input stream's preprocessing, and the one replacement of script data.
function asParsed(text: string): string {
  if (text.includes("\r")) text = text.replace(/\r\n?/g, "\n");
  return text.includes("\0") ? text.replaceAll("\0", "\ufffd") : text;
}

export function scriptTexts(html: string): string[] {
  return scannedScriptTexts(html)?.map(asParsed) ?? parsedScriptTexts(html);
}

// The script texts, or undefined when the page holds markup the scanner does not follow.
function scannedScriptTexts(html: string): string[] | undefined {
  const texts: string[] = [];
  let at = 0;
  for (;;) {
    const lt = html.indexOf("<", at);
    if (lt < 0) return texts;
    const next = html.charCodeAt(lt + 1);

    if (html.startsWith("<!--", lt)) {
      if (html.startsWith("<!-->", lt)) at = lt + 5;
      else if (html.startsWith("<!--->", lt)) at = lt + 6;
      else {
        const close = commentEnd(html, lt + 4);
        if (close < 0) return texts;
        at = close;
      }
      continue;
    }
    if (next === 0x2f && isAsciiLetter(html.charCodeAt(lt + 2))) {
      // an end tag, whose attributes (dropped) may quote a `>`
      let nameEnd = lt + 2;
      while (!endsName(html, nameEnd)) nameEnd++;
      at = tagEnd(html, nameEnd);
      continue;
    }
    if (next === 0x21 || next === 0x3f || next === 0x2f) {
      // doctype or bogus comment; `</` before anything but a letter opens a bogus comment
      // too, which hides any tag up to its `>`
      const close = html.indexOf(">", lt + 2);
      if (close < 0) return texts;
      at = close + 1;
      continue;
    }
    if (!isAsciiLetter(next)) {
      at = lt + 1;
      continue;
    }

    let nameEnd = lt + 1;
    while (!endsName(html, nameEnd)) nameEnd++;
    const name = html.slice(lt + 1, nameEnd).toLowerCase();
    if (TREE_DEPENDENT.has(name)) return undefined;
    const contentStart = tagEnd(html, nameEnd);

    if (name === "script") {
      const end = scriptDataEnd(html, contentStart);
      texts.push(html.slice(contentStart, end));
      at = end;
    } else if (name === "plaintext") {
      return texts;
    } else if (TEXT_ELEMENTS.has(name)) {
      at = skipToEndTag(html, contentStart, name);
    } else {
      at = contentStart;
    }
  }
}
