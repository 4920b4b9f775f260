import { fakeShell } from "@/test/fake-shell";
import {
  BROWSE_CLIENT_VERSION,
  BROWSE_FALLBACK_USER_AGENT,
  BROWSE_URL,
  browseRequest,
  type BrowseTarget,
} from "./browse";
import { FakeClock } from "@/test/fake-clock";
import { FakeHttp, inOrder, type Reply } from "@/test/fake-http";
import { innerTubeConfig, innerTubeContext } from "@/test/site-data";
import { failureMessage, isRefusedBySite } from "./site-failure";
import { shellIo } from "./site-io";
import { fetchPageData, type InnerTubeConfig } from "./site-page";

describe("browseRequest on the wire", () => {
  const cases: [string, string | undefined, BrowseTarget, string, string][] = [
    ["first page, page user agent", "PageUA/1", { browseId: "VLPL1" }, "PageUA/1", "browseId"],
    [
      "continuation, no user agent in the page",
      undefined,
      { continuation: "tok" },
      BROWSE_FALLBACK_USER_AGENT,
      "continuation",
    ],
    [
      "empty user agent in the page",
      "",
      { continuation: "tok" },
      BROWSE_FALLBACK_USER_AGENT,
      "continuation",
    ],
  ];

  it.each(cases)("%s", async (_name, pageAgent, target, agent, second) => {
    fakeShell.http = () => ({ body: '{"ok":1}' });
    const config = innerTubeConfig(pageAgent);
    const answer = await browseRequest(config, BROWSE_FALLBACK_USER_AGENT, target, shellIo);
    expect(answer).toEqual({ ok: 1 });

    const [sent] = fakeShell.callsOf("http:fetch");
    expect(sent.args.method).toBe("POST");
    expect(sent.args.url).toBe("https://www.youtube.com/youtubei/v1/browse?prettyPrint=false");
    expect(Object.fromEntries(sent.args.headers as [string, string][])).toEqual({
      "Content-Type": "application/json",
      "User-Agent": agent,
      "X-YouTube-Client-Name": "1",
      "X-YouTube-Client-Version": BROWSE_CLIENT_VERSION,
      Origin: "https://www.youtube.com",
    });
    const body = sent.args.body as string;
    expect(Object.keys(JSON.parse(body))).toEqual(["context", second]);
    expect(body).toBe(JSON.stringify({ context: config.INNERTUBE_CONTEXT, ...target }));
  });
});

describe("browseRequest failures", () => {
  async function outcome(reply: Reply, config: InnerTubeConfig = innerTubeConfig()) {
    const clock = new FakeClock();
    const http = new FakeHttp(clock, inOrder(reply));
    const io = { http: http.fetch, clock };
    const work = browseRequest(config, BROWSE_FALLBACK_USER_AGENT, { continuation: "t" }, io);
    try {
      return { value: await clock.run(work), http };
    } catch (failure) {
      return { failure, http };
    }
  }

  it.each<[string, Reply, string | RegExp]>([
    ["429", { status: 429, body: "{}" }, "Rate limit exceeded. Please try again later."],
    ["503", { status: 503, body: "{}" }, "HTTP error! status: 503"],
    ["403", { status: 403, body: "{}" }, "HTTP error! status: 403"],
    ["another status", { status: 500, body: "{}" }, "HTTP error! status: 500"],
    ["a redirect status that reached the page", { status: 302 }, "HTTP error! status: 302"],
    ["204 with no body", { status: 204 }, /JSON/],
    ["an HTML body", { body: "<!DOCTYPE html><p>sorry</p>" }, /JSON/],
    ["truncated JSON", { body: '{"contents": {' }, /JSON/],
    ["null", { body: "null" }, "Invalid response format"],
    ["a string", { body: '"text"' }, "Invalid response format"],
    ["a number", { body: "42" }, "Invalid response format"],
    ["the client's own failure", { fail: "connection refused" }, "connection refused"],
    ["an answer that never comes", { hang: true }, "Request timed out"],
    [
      "an answer at 9 s whose body ends after 10 s",
      { answerAfterMs: 9_000, bodyAfterMs: 2_000, body: "{}" },
      "Request timed out",
    ],
  ])("%s", async (_name, reply, message) => {
    const { failure } = await outcome(reply);
    expect(failure).toBeDefined();
    expect(failureMessage(failure)).toMatch(message);
    // the site refusing us, which ends a refresh pass
    expect(isRefusedBySite(failure)).toBe([403, 429, 503].includes(reply.status ?? 200));
  });

  it("returns an array answer unchanged and takes up to the deadline", async () => {
    expect((await outcome({ body: "[]", answerAfterMs: 9_999 })).value).toEqual([]);
  });

  it("reads an answer that starts with a byte-order mark, as page reads do", async () => {
    expect((await outcome({ body: '\uFEFF{"a":[1]}' })).value).toEqual({ a: [1] });
  });

  it.each<[string, InnerTubeConfig]>([
    ["without INNERTUBE_CONTEXT", { INNERTUBE_API_KEY: "k" }],
    ["without its client", { INNERTUBE_CONTEXT: { user: {} } }],
    ["with a null context", { INNERTUBE_CONTEXT: null }],
  ])("fails before sending anything %s", async (_name, config) => {
    const { failure, http } = await outcome({ body: "{}" }, config);
    expect(failureMessage(failure)).toMatch(/INNERTUBE_CONTEXT/);
    expect(http.requests).toHaveLength(0);
  });

  it.each<[string, unknown]>([
    ["a client that is a text", "WEB"],
    ["a user agent that is no text", { userAgent: 7 }],
  ])("sends the fallback user agent for %s", async (_name, client) => {
    const { value, http } = await outcome({ body: "{}" }, { INNERTUBE_CONTEXT: { client } });
    expect(value).toEqual({});
    expect(http.requests[0].headers["User-Agent"]).toBe(BROWSE_FALLBACK_USER_AGENT);
  });

  it("sends the context whole, as the page gave it", async () => {
    const context = { ...innerTubeContext(), extra: { nested: [1, "ü"] } };
    const { http } = await outcome({ body: "{}" }, { INNERTUBE_CONTEXT: context });
    expect(http.browseBodies()).toEqual([{ context, continuation: "t" }]);
    expect(http.requests[0].url).toBe(BROWSE_URL);
  });
});

describe("answers the site readers fail on without reading", () => {
  // The shell keeps a body until the page reads or closes it; a failing answer's body must not
  // stay there for the rest of the page's life.
  const BODY_RID = 77;
  const browseFirstPage = () =>
    browseRequest(innerTubeConfig(), BROWSE_FALLBACK_USER_AGENT, { browseId: "VL1" }, shellIo);
  const released = () =>
    [...fakeShell.callsOf("http:fetch-read-body"), ...fakeShell.callsOf("resources:close")].some(
      (call) => call.args.rid === BODY_RID,
    );

  it.each<[string, number, () => Promise<unknown>, string]>([
    [
      "a page read, 404",
      404,
      () => fetchPageData("https://www.youtube.com/playlist?list=PL1"),
      "Failed to fetch playlist page: Not Found",
    ],
    ["a browse request, 429", 429, browseFirstPage, "Rate limit exceeded. Please try again later."],
    ["a browse request, 503", 503, browseFirstPage, "HTTP error! status: 503"],
  ])("%s", async (_name, status, read, message) => {
    fakeShell.answer("http:fetch-send", () => ({
      status,
      statusText: status === 404 ? "Not Found" : "",
      url: "https://www.youtube.com/",
      headers: [],
      rid: BODY_RID,
    }));
    fakeShell.answer("http:fetch-read-body", () => "<html>error page</html>");
    await expect(read()).rejects.toThrow(message);
    await vi.waitFor(() => expect(released()).toBe(true));
  });
});
