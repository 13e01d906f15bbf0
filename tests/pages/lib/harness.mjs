// Shared set-up of the page tests: the built pages served from a local static server, headless
// Chromium, and a stand-in for the native side of the script bridge.
import { after, afterEach, before } from 'node:test';
import { createRequire } from 'node:module';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { availableParallelism, loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const depsDir = process.env.BRINDLEX_PAGES_DEPS;
const manifestPath = process.env.BRINDLEX_ASSET_MANIFEST;
if (!depsDir || !manifestPath) {
  throw new Error('BRINDLEX_PAGES_DEPS and BRINDLEX_ASSET_MANIFEST must be set (ctest sets them)');
}
const require = createRequire(path.join(depsDir, 'package.json'));
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (error) {
  throw new Error(
    `playwright-core is not installed in ${depsDir}: the build's "npm ci" step failed (${error.message})`,
  );
}

export const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
export const built = (sourceName) => manifest.files[sourceName];

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Serves dist exactly as stored; records every request path.
export async function startServer() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const file = path.join(manifest.dist, path.normalize(decodeURIComponent(url.pathname)));
    let body;
    try {
      if (!file.startsWith(manifest.dist + path.sep)) throw new Error('outside dist');
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Renderer processes a test page would cost for nothing. Chromium opens every new page in a browser
// window that prepares the address bar's WebUI popups in two renderers of their own, which keep
// working while the page is open; the pages under test need no address bar. And it keeps a spare
// renderer started for the next page, which a page of a new context cannot use: every case would
// start two renderers to use one.
const UNUSED_FEATURES = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup', 'SpareRendererForSitePerProcess'];

function startChromium() {
  return chromium.launch({
    // Debian's /usr/bin/chromium, started through a script that joins the --disable-features lists.
    executablePath: fileURLToPath(new URL('run-chromium.sh', import.meta.url)),
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--disable-features=${UNUSED_FEATURES.join(',')}`,
    ],
  });
}

// The processes this suite started (its browser's main process).
function childProcesses() {
  const pids = [];
  for (const task of readdirSync('/proc/self/task')) {
    try {
      pids.push(...readFileSync(`/proc/self/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
    } catch {
      // a thread that ended meanwhile
    }
  }
  return pids;
}

// The suite's browser. Now and then, on a starved machine, Chromium has never answered a new
// context or page (no renderer process was left and it sat idle): openPage then starts a fresh
// Chromium in its place (`restart`) and opens the case's page there.
export async function launchBrowser() {
  let current = await startChromium();
  return {
    newContext: (options) => current.newContext(options),
    contexts: () => current.contexts(),
    close: () => current.close(),
    async restart() {
      // A stuck browser may never answer a close either, and its process would keep the suite
      // from ending: it is killed, which Playwright takes as the browser going away.
      const stuck = childProcesses();
      current = await startChromium();
      for (const pid of stuck) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    },
  };
}

// Closes what a case left open; run after each case, so the browser holds one case's page at a time.
export const closePages = (browser) => Promise.all((browser?.contexts() ?? []).map((context) => context.close()));

/** Starts the page server and the browser before the file's tests and stops them after, closing
 * what each test left open; returns an object whose `browser` and `server` are set once they run. */
export function useBrowser() {
  const env = { browser: null, server: null };
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  afterEach(() => closePages(env.browser));
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// Installed before any page script runs: window.webkit.messageHandlers.brindlex answers every call
// with a JSON envelope, as the native side does. `answers` maps a command name to an envelope
// ({ok:true,value} or {ok:false,error}); "plugin:event|listen" answers a fresh event id unless told
// otherwise; any other command is "Command <name> not found". Calls are kept in window.__bridgeCalls.
// The answer {hold:true} keeps a call unanswered until releaseHeld() answers it.
function standInBridge(answers) {
  const calls = [];
  let nextEventId = 100;
  window.__bridgeCalls = calls;
  window.__bridgeAnswers = answers;
  window.__bridgeHeld = [];
  window.webkit = {
    messageHandlers: {
      brindlex: {
        postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          const cmd = message && message.cmd;
          let envelope = window.__bridgeAnswers[cmd];
          if (envelope === undefined) {
            envelope =
              cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten'
                ? { ok: true, value: cmd === 'plugin:event|listen' ? nextEventId++ : null }
                : { ok: false, error: `Command ${cmd} not found` };
          }
          if (envelope && envelope.hold === true) {
            return new Promise((resolve) => window.__bridgeHeld.push({ cmd, resolve }));
          }
          if (envelope && envelope.raw !== undefined) return Promise.resolve(envelope.raw);
          return Promise.resolve(JSON.stringify(envelope));
        },
      },
    },
  };
}

// A bound for a wait of the browser, `ms` on an idle machine and longer on a busy one (the load
// per core when the wait begins). Bounds are generous: a wait ends as soon as its condition holds.
export function machineBound(ms) {
  return Math.round(ms * Math.max(1, loadavg()[0] / availableParallelism()));
}

// Playwright gives the browser no time limit to open a context or a page. A browser that has not
// opened one within the bound is taken as stuck. The bound follows the machine's load, within
// 2 minutes: a page opens in well under a second on an idle machine.
class BrowserStuck extends Error {}

async function withinBound(promise, what) {
  const ms = Math.min(machineBound(30_000), 120_000);
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new BrowserStuck(`the browser did not ${what} within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}

// Opens a page of dist with the stand-in bridge. Returns the page; `server.requests` logs its loads.
// The page runs on the fake clock unless told `clock: false`: its timers (the version step and
// the update check 4 s after start, the panels' timed labels) fire only when the test runs the
// clock, so a slow machine adds nothing to the recorded calls. `locale` sets the browser's
// language; `initScript` ([function, argument]) runs before the page's scripts, after the
// stand-in bridge is installed.
export async function openPage(browser, server, pagePath, options = {}) {
  try {
    return await openPageOnce(browser, server, pagePath, options);
  } catch (error) {
    if (!(error instanceof BrowserStuck) || typeof browser.restart !== 'function') throw error;
    console.error(`${error.message}: starting a fresh browser for this page`);
    await browser.restart();
    return openPageOnce(browser, server, pagePath, options);
  }
}

async function openPageOnce(
  browser,
  server,
  pagePath,
  { answers = {}, reducedMotion, clock = true, locale, initScript } = {},
) {
  const context = await withinBound(
    browser.newContext({ reducedMotion: reducedMotion ?? 'no-preference', ...(locale ? { locale } : {}) }),
    'open a context',
  );
  context.setDefaultTimeout(machineBound(30_000));
  if (clock) {
    // Page time stands still from the first script on and moves only when the test runs the clock.
    await context.clock.install({ time: 1_000_000 });
    await context.clock.pauseAt(1_000_001);
  }
  await context.addInitScript(standInBridge, answers);
  if (initScript) await context.addInitScript(...initScript);
  const page = await withinBound(context.newPage(), 'open a page');
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('console', (msg) => {
    // The browser asks for /favicon.ico on its own; the pages have none.
    if (msg.type() === 'error' && !msg.location().url.endsWith('/favicon.ico')) errors.push(new Error(msg.text()));
  });
  await page.goto(server.origin + pagePath);
  await page.waitForFunction(() => typeof window.__brindlexEmit === 'function', null, { polling: 20 });
  page.pageErrors = errors;
  return page;
}

// Sends an event the way native code does: event name and the payload as JSON text.
export async function emit(page, event, payload) {
  await page.evaluate(([name, text]) => window.__brindlexEmit(name, text), [event, JSON.stringify(payload)]);
}

export async function bridgeCalls(page) {
  return page.evaluate(() => window.__bridgeCalls);
}

// Waits until the page has registered a listener for each of the events.
export async function waitForListeners(page, events) {
  await page.waitForFunction(
    (names) =>
      names.every((n) => window.__bridgeCalls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === n)),
    events,
    { polling: 20 },
  );
  // The stand-in answers at once; its answer is handled before the next task of the page.
  await page.evaluate(() => null);
}

// Answers the first held call of `cmd` with the envelope (the latest one with `newest`); false when
// none is held.
export async function releaseHeld(page, cmd, envelope, { newest = false } = {}) {
  return page.evaluate(
    ([name, answer, last]) => {
      const index = last
        ? window.__bridgeHeld.findLastIndex((h) => h.cmd === name)
        : window.__bridgeHeld.findIndex((h) => h.cmd === name);
      if (index < 0) return false;
      const [held] = window.__bridgeHeld.splice(index, 1);
      held.resolve(JSON.stringify(answer));
      return true;
    },
    [cmd, envelope, newest],
  );
}
