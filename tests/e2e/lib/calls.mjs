// Page calls made by a journey over the page's own wire, beside the front end's calls: the
// receiver is wrapped so that replies, events and channel messages for the journey are recorded
// in the page, and everything else still reaches the front end.
import { pageScriptsRun, waitInPage } from './app.mjs';

// Far above anything the front end counts up to, so the two never answer each other's calls.
const firstId = 900000;

// Runs in the page. Idempotent: a page that was replaced gets the hook again.
const installHook = `
  const first = arguments[0];
  if (!window.__journey) {
    const own = window.__shell_receive;
    const state = { nextId: first, replies: {}, events: [], channels: {} };
    window.__journey = state;
    window.__shell_receive = (text) => {
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return own(text);
      }
      if (message.kind === 'reply' && message.id >= first) {
        state.replies[message.id] = message;
        return undefined;
      }
      if (message.kind === 'channel' && message.channel >= first) {
        (state.channels[message.channel] ||= []).push(message.message);
        return undefined;
      }
      if (message.kind === 'event')
        state.events.push({ event: message.event, payload: message.payload });
      return own(text);
    };
  }
`;

/**
 * Posts `op` with `args` from the page and returns the call's id without waiting. The page's own
 * scripts must have run (see waitForUrl): the receiver they install would take the place of the
 * hook, and the reply would never be seen.
 */
export async function post(driver, op, args = {}) {
  const posted = await driver.executeScript(
    `if (!(${pageScriptsRun})) return { early: location.href };
     ${installHook}
     const state = window.__journey;
     const id = state.nextId++;
     window.__shell_post(JSON.stringify({ id, op: arguments[1], args: arguments[2] }));
     return { id };`,
    firstId,
    op,
    args,
  );
  if (posted.early) throw new Error(`${op} was posted before the page at ${posted.early} had loaded`);
  return posted.id;
}

/** Waits for the reply to call `id`: `{ok: true, value}` or `{ok: false, error}`. */
export async function reply(driver, id, timeout = 15000) {
  // A page without the hook is not the one the call was made in: its reply went with that page.
  const answer = await waitInPage(
    driver,
    (n) => (window.__journey ? window.__journey.replies[n] ?? null : { replaced: true }),
    { timeout, args: [id] },
  );
  if (answer.replaced) throw new Error(`the page was replaced before call ${id} was answered`);
  return answer.ok ? { ok: true, value: answer.value } : { ok: false, error: answer.error };
}

/** Makes a call and waits for its reply. */
export async function call(driver, op, args = {}, timeout) {
  return reply(driver, await post(driver, op, args), timeout);
}

/** Makes a call that must succeed and returns its value. */
export async function invoke(driver, op, args = {}, timeout) {
  const answer = await call(driver, op, args, timeout);
  if (!answer.ok) throw new Error(`${op} failed: ${answer.error}`);
  return answer.value;
}

let nextChannel = firstId;
/** A channel to pass in `args`; the journey reads its messages with `channelMessages`. */
export function channel() {
  nextChannel += 1;
  return { __channel: nextChannel };
}

export async function channelMessages(driver, ch) {
  return driver.executeScript(
    'return window.__journey?.channels[arguments[0]] ?? []',
    ch.__channel,
  );
}

/** Waits until an app event named `name` has reached the page, and returns the events so named. */
export async function waitForEvent(driver, name, { count = 1, timeout = 15000 } = {}) {
  return waitInPage(
    driver,
    (n, c) => {
      const seen = (window.__journey?.events ?? []).filter((e) => e.event === n);
      return seen.length >= c ? seen : null;
    },
    { timeout, args: [name, count] },
  );
}

/** The events of `name` the page has received so far. */
export async function eventsNamed(driver, name) {
  return driver.executeScript(
    'return (window.__journey?.events ?? []).filter((e) => e.event === arguments[0])',
    name,
  );
}

/**
 * Makes a call by the route of large bodies (the call as a request body, the reply as its
 * response) and returns `{ok: true, value}`, `{ok: false, error}`, or `{dropped: true}` when the
 * shell left it unanswered.
 */
export async function callByRequest(driver, op, args = {}) {
  return driver.executeAsyncScript(
    `const [id, op, args, done] = arguments;
     window.__shell_request(JSON.stringify({ id, op, args })).then(
       (text) => {
         const m = JSON.parse(text);
         done(m.ok ? { ok: true, value: m.value } : { ok: false, error: m.error });
       },
       () => done({ dropped: true }),
     );`,
    firstId - 1,
    op,
    args,
  );
}

/** Makes a call by request whose message text is `text` exactly (for texts no object gives). */
export async function requestText(driver, text) {
  return driver.executeAsyncScript(
    `const [text, done] = arguments;
     window.__shell_request(text).then((t) => done(JSON.parse(t)), () => done({ dropped: true }));`,
    text,
  );
}
