import { scriptTexts } from "./page-scripts";

function parserScripts(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  return [...doc.querySelectorAll("script")].map((s) => s.textContent ?? "");
}

describe("scriptTexts", () => {
  // Each page is read by the HTML parser too: both must agree on every script's text.
  const pages: [string, string][] = [
    [
      "scripts in head and body",
      "<html><head><script>a=1</script></head><body><script>b=2</script></body></html>",
    ],
    ["a script with only a source", '<script src="x.js"></script><script>c</script>'],
    ["upper-case tags and attributes with >", `<SCRIPT type="a>b" data-x='>'>x<y</SCRIPT >`],
    ["a tag name that only starts with script", "<scripts>no</scripts><script>yes</script>"],
    ["no entity decoding", "<script>var s = '&amp; &lt;';</script>"],
    ["an end tag inside a string needs the exact name", "<script>s='</scriptx>';t=1</script>"],
    ["commented-out scripts", "<!-- <script>gone</script> --><script>kept</script>"],
    ["short comments", "<!--><script>a</script><!---><script>b</script>"],
    ["a comment closed by --!>", "<!-- a --!><script>x</script><!-- b -->"],
    [
      "scripts inside text elements",
      "<title><script>t</script></title><textarea><script>u</script></textarea>" +
        "<style>x{}<script></style><script>real</script>",
    ],
    ["escaped script data", "<script><!-- var a = 1; --></script><script>b</script>"],
    [
      "double-escaped script data hides one end tag",
      "<script><!--<script>x</script>y--></script><script>z</script>",
    ],
    ["an unclosed script runs to the end", "<p>text</p><script>var tail = 1;"],
    [
      "doctype, processing instruction and end tags",
      "<!DOCTYPE html><?xml x?><div></div><script>q</script></p>",
    ],
    ["a less-than sign in text", "<p>1 < 2 and a<b</p><script>r</script>"],
    [
      "an end tag without a name is a bogus comment up to its >",
      "<p>a </ <script>hidden</script></><noembed>b</noembed><script>s</script>",
    ],
    [
      "noscript is markup for a parser without scripting",
      "<noscript><script>n</script></noscript>",
    ],
    ["a self-closing script tag still has content", "<script/>s</script>"],
    ["an end tag with a quoted >", `<p>a</p x="><script>no</script>"><script>s</script>`],
    [
      "a raw-text end tag with a quoted >",
      `<title>t</title a='><script>no</script>'><script>s</script>`,
    ],
    [
      "a script end tag with a quoted >",
      `<script>a</script b="><script>no</script>"><script>c</script>`,
    ],
    ["a template's contents", "<template><script>hidden</script></template><script>s</script>"],
    [
      "nested templates",
      "<template><template></template><script>h</script></template><script>s</script>",
    ],
    ["a title inside SVG", "<svg><title><script>a</script></title></svg><script>b</script>"],
    ["a style inside SVG", "<svg><style><script>a&amp;<b>c</b></script></style></svg>"],
    ["a textarea inside SVG", "<svg><textarea><script>a</script></textarea></svg>"],
    ["a script inside SVG", "<svg><script>a &lt; b</script></svg><script>c</script>"],
    ["MathML text", "<math><mi><style><script>a</script></style></mi></math><script>b</script>"],
    ["a style inside MathML", "<math><style><script>a</script></style></math>"],
    ["a style inside a select", "<select><style><script>a</script></style></select>"],
    ["a frameset", "<frameset><style><script>a</script></style></frameset>"],
    ["line ends and NUL characters", "<script>a\r\nb\rc\u0000d</script>"],
  ];

  it.each(pages)("%s", (_name, html) => {
    expect(scriptTexts(html)).toEqual(parserScripts(html));
  });

  it("reads a multi-megabyte script whole and goes on past it", () => {
    const big = "x".repeat(2_000_000);
    const markup = "<span>s</span>".repeat(1000);
    const html = `<script>var a = "${big}";</script><div>${markup}</div><script>b</script>`;
    const texts = scriptTexts(html);
    expect(texts).toHaveLength(2);
    expect(texts[0]).toHaveLength(big.length + 11);
    expect(texts[1]).toBe("b");
  });
});
