import { readFileSync } from "node:fs";
import { join } from "node:path";

// The two link-click scripts as the shell injects them, against a page whose native side only
// records what it is asked.
const script = (name: string) => readFileSync(join(__dirname, name), "utf8");

type Posted = { id: number; op: string; args: Record<string, unknown> };
let posted: Posted[] = [];

beforeAll(() => {
  Object.defineProperty(window, "__shell_post", {
    value: (text: string) => posted.push(JSON.parse(text) as Posted),
    configurable: true,
  });
  new Function(script("launcher_link_click.js"))();
  new Function(script("opener_link_click.js"))();
});

beforeEach(() => {
  posted = [];
  document.body.innerHTML = "";
});

function click(html: string, init: MouseEventInit = {}) {
  document.body.innerHTML = html;
  const target = document.querySelector("[data-click]") ?? document.body.firstElementChild!;
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
}

const own = window.location.origin;

describe("link clicks", () => {
  it.each([
    {
      name: "a new-window link to the web opens once, through the launcher",
      html: '<a href="https://www.youtube.com/watch?v=a" target="_blank"><span data-click>x</span></a>',
      init: {},
      calls: [{ op: "launcher:open", args: { path: "https://www.youtube.com/watch?v=a" } }],
    },
    {
      name: "a new-window mail link opens through the launcher",
      html: '<a href="mailto:me@example.com" target="_blank">x</a>',
      init: {},
      calls: [{ op: "launcher:open", args: { path: "mailto:me@example.com" } }],
    },
    {
      name: "a shift-click on another origin opens in the browser",
      html: '<a href="https://example.com/page">x</a>',
      init: { shiftKey: true },
      calls: [{ op: "opener:open-url", args: { url: "https://example.com/page", with: null } }],
    },
    {
      name: "a control-click on another origin opens in the browser",
      html: '<a href="https://example.com/">x</a>',
      init: { ctrlKey: true },
      calls: [{ op: "opener:open-url", args: { url: "https://example.com/", with: null } }],
    },
    {
      name: "a shift-click on the page's own origin is left to the page",
      html: `<a href="${own}/#/playlist">x</a>`,
      init: { shiftKey: true },
      calls: [],
    },
    {
      name: "a plain click on another origin is left to the page",
      html: '<a href="https://example.com/">x</a>',
      init: {},
      calls: [],
    },
    {
      name: "a command-held shift-click is left alone",
      html: '<a href="https://example.com/">x</a>',
      init: { shiftKey: true, metaKey: true },
      calls: [],
    },
    {
      name: "an option-held shift-click is left alone",
      html: '<a href="https://example.com/">x</a>',
      init: { shiftKey: true, altKey: true },
      calls: [],
    },
    {
      name: "a file link is opened by neither",
      html: '<a href="file:///etc/passwd" target="_blank">x</a>',
      init: { shiftKey: true },
      calls: [],
    },
    {
      name: "a script link is opened by neither",
      html: '<a href="javascript:void(0)" target="_blank">x</a>',
      init: { ctrlKey: true },
      calls: [],
    },
    {
      name: "a click outside any link does nothing",
      html: "<p>text</p>",
      init: { shiftKey: true },
      calls: [],
    },
  ])("$name", ({ html, init, calls }) => {
    const event = click(html, init);
    expect(posted.map(({ op, args }) => ({ op, args }))).toEqual(calls);
    expect(event.defaultPrevented).toBe(calls.length > 0);
  });

  it("never reuses the page's own call ids", () => {
    click('<a href="https://example.com/" target="_blank">x</a>');
    click('<a href="https://example.com/">x</a>', { shiftKey: true });
    expect(posted.map((p) => p.id).every((id) => id < 0)).toBe(true);
  });
});
