import { fakeShell } from "@/test/fake-shell";
import { readJsonValue } from "./embedded-json";
import { FakeClock } from "@/test/fake-clock";
import { FakeHttp, inOrder, type Reply } from "@/test/fake-http";
import { innerTubeConfig, sitePage } from "@/test/site-data";
import { failureMessage, isRefusedBySite } from "./site-failure";
import {
  configurationOf,
  fetchPageData,
  INVALID_YTCFG_ARGUMENTS,
  isChannelUrl,
  isPlaylistUrl,
  PAGE_USER_AGENT,
  readPage,
} from "./site-page";

const page = (...scripts: string[]) => scripts.map((s) => `<script>${s}</script>`).join("\n");

describe("readJsonValue", () => {
  it.each<[string, string, unknown]>([
    ["an object followed by code", '{"a":{"b":[1,2]}};if(x){y()}', { a: { b: [1, 2] } }],
    ["braces and quotes inside strings", '{"s":"}{\\"]","t":"\\\\"} tail', { s: '}{"]', t: "\\" }],
    ["an array", '[1,{"a":[]}] x', [1, { a: [] }]],
    ["a string", '"a\\"b" rest', 'a"b'],
    ["a number", "-12.5e1;", -125],
    ["literals", "null;", null],
  ])("reads %s", (_name, text, value) => {
    expect(readJsonValue(text, 0)?.value).toEqual(value);
  });

  it.each([
    ["a truncated object", '{"a": [1, 2'],
    ["an unterminated string", '{"a": "b'],
    ["script syntax", "{a: 1}"],
    ["a second equals sign", "= {}"],
    ["nothing", ""],
  ])("reads nothing from %s", (_name, text) => {
    expect(readJsonValue(text, 0)).toBeUndefined();
  });
});

describe("readPage: page data", () => {
  it.each<[string, string, unknown]>([
    [
      "the later of two scripts",
      page('var ytInitialData = {"n":1};', 'var ytInitialData = {"n":2};'),
      { n: 2 },
    ],
    [
      "a comparison, then an assignment in the same script",
      page('if (window.ytInitialData == null) {} var ytInitialData = {"n":3};'),
      { n: 3 },
    ],
    [
      "a comparison only, after an earlier value",
      page('var ytInitialData = {"n":1};', "if (ytInitialData == x) {}"),
      { n: 1 },
    ],
    [
      "white space and code around the value",
      page('var ytInitialData =\n  {"n":4} ;window.done = true;'),
      { n: 4 },
    ],
    ["a truncated value", page('var ytInitialData = {"contents": {"a": [1, 2'), undefined],
    ["a null value", page("var ytInitialData = null;"), null],
    ["the name without the blank", page('ytInitialData={"n":5};'), undefined],
    ["no scripts at all", "<html><body><p>ytInitialData = {}</p></body></html>", undefined],
    [
      "markup that only the HTML parser reads right",
      `<svg><title>${page('var ytInitialData = {"n":6};')}</title></svg><template><script>` +
        'var ytInitialData = {"n":7};</script></template>',
      { n: 6 },
    ],
  ])("%s", (_name, html, expected) => {
    expect(readPage(html).ytInitialData).toEqual(expected);
  });
});

describe("readPage on a huge page", () => {
  it("reads a 20 MB page whole", () => {
    const entries = Array.from({ length: 2_000 }, (_, i) => ({
      id: `v${i}`,
      text: 'é}{"'.repeat(2_500),
    }));
    const data = { contents: entries, tail: "x".repeat(4_000_000) };
    const junk = `var junk = '${"<b>".repeat(1_000_000)}';`;
    const html = sitePage({ data, config: innerTubeConfig(), scripts: [junk] });
    expect(html.length).toBeGreaterThan(20_000_000);
    const read = readPage(html);
    expect(read.ytInitialData).toEqual(data);
    expect(read.innerTube).toEqual(innerTubeConfig());
  });
});

describe("readPage: page configuration", () => {
  it("reads the five values of the setter calls of a script that names the API key", () => {
    const config = innerTubeConfig("UA");
    const { innerTube } = readPage(sitePage({ config: { ...config, OTHER: 1 } }));
    expect(innerTube).toEqual(config);
  });

  it("takes the record of the last such script, even when it reads no value", () => {
    const html = page(
      `ytcfg.set(${JSON.stringify(innerTubeConfig())})`,
      'var k = "INNERTUBE_API_KEY"; ytcfg.set(notJson);',
    );
    expect(readPage(html).innerTube).toEqual({});
  });

  it("has no record when no script names the API key, even with setter calls", () => {
    const html = page('ytcfg.set({"INNERTUBE_CONTEXT": {}})', "ytcfg.set()");
    expect(readPage(html).innerTube).toBeNull();
  });

  it("fails the read on a bad argument list in a script that names the API key", () => {
    expect(() => readPage(page('ytcfg.set({"INNERTUBE_API_KEY":"k"}); ytcfg.set("x");'))).toThrow(
      INVALID_YTCFG_ARGUMENTS,
    );
  });
});

describe("configurationOf", () => {
  it.each<[string, string, Record<string, unknown>]>([
    [
      "an object, then a key and value",
      'ytcfg.set({"A":1,"B":2}); ytcfg.set("A", 3);',
      { A: 3, B: 2 },
    ],
    [
      "a shallow merge",
      'ytcfg.set({"C":{"x":1,"y":2}}); ytcfg.set({"C":{"x":3}});',
      { C: { x: 3 } },
    ],
    [
      "an array merges by index, null merges nothing",
      'ytcfg.set(["a","b"]); ytcfg.set(null);',
      { 0: "a", 1: "b" },
    ],
    [
      "a key that is not a string is named by its JSON",
      'ytcfg.set(7, true); ytcfg.set({"k":1}, 2);',
      { 7: true, '{"k":1}': 2 },
    ],
    [
      "window.ytcfg.set counts, white space allowed",
      'window.ytcfg.set( "K" ,\n {"v":1} );',
      { K: { v: 1 } },
    ],
    [
      "calls that cannot be read are skipped",
      'ytcfg.set(cfg); ytcfg.set({a:1}); ytcfg.set({"b":1},); ' +
        'ytcfg.set({"c":1}; ytcfg.set({"d":1})',
      { d: 1 },
    ],
  ])("%s", (_name, script, expected) => {
    expect(Object.fromEntries(configurationOf(script))).toEqual(expected);
  });

  it.each([
    ["no argument", "ytcfg.set()"],
    ["one string", 'ytcfg.set("key")'],
    ["one number", "ytcfg.set(1)"],
    ["one boolean", "ytcfg.set(false)"],
    ["three arguments", 'ytcfg.set("a", 1, 2)'],
  ])("fails on %s", (_name, script) => {
    expect(() => configurationOf(script)).toThrow(INVALID_YTCFG_ARGUMENTS);
  });
});

describe("fetchPageData", () => {
  const url = "https://www.youtube.com/playlist?list=PL1";

  async function read(reply: Reply) {
    const clock = new FakeClock();
    const http = new FakeHttp(clock, inOrder(reply));
    const result = clock.run(fetchPageData(url, { http: http.fetch, clock }));
    return { result: result.catch((failure: unknown) => ({ failure })), http, clock };
  }

  it("sends one GET with the desktop user agent, reads page data and configuration", async () => {
    const data = { metadata: { t: "ü" } };
    const body = `\uFEFF${sitePage({ data, config: innerTubeConfig() })}`;
    const { result, http } = await read({ body });
    expect(await result).toEqual({ ytInitialData: data, innerTube: innerTubeConfig() });
    expect(http.requests).toEqual([
      { url, method: "GET", headers: { "User-Agent": PAGE_USER_AGENT }, body: null },
    ]);
  });

  it.each<[string, Reply, string]>([
    [
      "a status with its reason phrase",
      { status: 404, statusText: "Not Found" },
      "Failed to fetch playlist page: Not Found",
    ],
    ["a status without one", { status: 599, statusText: "" }, "Failed to fetch playlist page: "],
    [
      "the client's own failure, unchanged",
      { fail: "URL not allowed by the grants" },
      "URL not allowed by the grants",
    ],
    ["an answer that never comes", { hang: true }, "Request timed out"],
    ["a body that never ends", { bodyAfterMs: 10 * 60_000 }, "Request timed out"],
  ])("fails on %s", async (_name, reply, message) => {
    const { result } = await read(reply);
    const outcome = (await result) as { failure: unknown };
    expect(failureMessage(outcome.failure)).toBe(message);
    expect(typeof outcome.failure === "string").toBe(reply.fail !== undefined);
  });

  it("marks a 429 answer as rate limiting", async () => {
    const { result } = await read({ status: 429, statusText: "Too Many Requests" });
    const { failure } = (await result) as { failure: unknown };
    expect(failureMessage(failure)).toBe("Failed to fetch playlist page: Too Many Requests");
    expect(isRefusedBySite(failure)).toBe(true);
  });

  it("goes through the shell's HTTP client by default", async () => {
    fakeShell.http = () => ({ body: sitePage({ data: { ok: true } }) });
    expect((await fetchPageData(url)).ytInitialData).toEqual({ ok: true });
    const [sent] = fakeShell.callsOf("http:fetch");
    expect(sent.args).toMatchObject({
      method: "GET",
      url,
      headers: [["User-Agent", PAGE_USER_AGENT]],
    });
  });
});

describe("URL classifiers", () => {
  it.each<[string, boolean, boolean]>([
    ["https://www.youtube.com/playlist?list=PL1", true, true],
    ["https://www.youtube.com/watch?v=abc", false, true],
    ["https://www.youtube.com/watch?v=abc&list=PL1", true, true],
    ["https://example.com/playlist?list=PL1", false, false],
    ["https://example.com/@someone", false, true],
    ["/@someone", false, true],
    ["https://example.com/channel/UC1", false, true],
    ["https://WWW.YOUTUBE.COM/playlist?list=PL1", false, false],
    ["just words", false, false],
  ])("%s", (text, playlist, channel) => {
    expect([isPlaylistUrl(text), isChannelUrl(text)]).toEqual([playlist, channel]);
  });
});
