// The main window page as far as it is built: identity, a few settings read through real command
// names, and the dictation events.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, built, emit, launchBrowser, openPage, startServer, waitForListeners } from './lib/harness.mjs';

const MAIN_EVENTS = ['recording-status', 'recording-result', 'recording-error', 'snippet-near-miss'];
const PLACEHOLDER = 'Your last dictation will appear here.';
const ok = (value) => ({ ok: true, value });
const no = (error) => ({ ok: false, error });
const SETTINGS = {
  get_provider: ok('groq'),
  get_cleanup_mode: ok('polished'),
  get_active_hotkey: ok('Ctrl+Shift+Space'),
  'plugin:app|version': ok('0.4.7'),
};

// Texts that would break a page that glued them into markup or script.
const AWKWARD = [
  'He said "stop" and \'go\'',
  'C:\\Users\\me\\notes.txt \\n is not a line break',
  '</script><script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned = 1">',
  'line\u2028separator and paragraph\u2029separator',
  'emoji 🎙️ 👩‍💻 and 𝄞',
  '&amp; &lt;b&gt; stays literal',
  'two\nlines',
];

let browser;
let server;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openMain(answers = SETTINGS, options = {}) {
  const page = await openPage(browser, server, '/index.html', { answers, ...options });
  await waitForListeners(page, MAIN_EVENTS);
  return page;
}

const text = (page, selector) => page.locator(selector).evaluate((e) => e.textContent);
const hidden = (page, selector) => page.locator(selector).evaluate((e) => e.hidden);
const noMarkupRan = (page) =>
  page.evaluate(() => window.__pwned === undefined && document.querySelectorAll('img, script:not([src])').length === 0);

describe('main page', () => {
  test('shows the product and reads the settings through their commands, one after another', async () => {
    const page = await openMain();
    await page.waitForFunction(() => document.getElementById('hotkey-value').textContent !== '…', null, { polling: 20 });
    assert.equal(await page.title(), 'Brindlex');
    assert.equal(await text(page, 'h1'), 'Brindlex');
    assert.equal(await text(page, '#provider-value'), 'groq');
    assert.equal(await text(page, '#cleanup-mode-value'), 'polished');
    assert.equal(await text(page, '#hotkey-value'), 'Ctrl+Shift+Space');
    assert.equal(await text(page, '#status'), 'idle');
    assert.equal(await hidden(page, '#error-message'), true);
    assert.equal(await hidden(page, '#result-panel'), false);
    assert.equal(await text(page, '#result-text'), PLACEHOLDER);
    assert.equal(await hidden(page, '#near-miss'), true);
    const commands = (await bridgeCalls(page)).filter((c) => !c.cmd.startsWith('plugin:event|'));
    assert.deepEqual(commands, [
      { cmd: 'get_provider', args: {} },
      { cmd: 'get_cleanup_mode', args: {} },
      { cmd: 'get_active_hotkey', args: {} },
    ]);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test('a rejected command shows its message unchanged', async () => {
    for (const message of [...AWKWARD, 'Command get_cleanup_mode not found']) {
      const page = await openMain({ ...SETTINGS, get_cleanup_mode: no(message) });
      await page.waitForFunction(() => document.getElementById('hotkey-value').textContent !== '…', null, { polling: 20 });
      assert.equal(await text(page, '#cleanup-mode-value'), message);
      assert.equal(await page.locator('#cleanup-mode-value').evaluate((e) => e.classList.contains('is-error')), true);
      assert.equal(await text(page, '#provider-value'), 'groq', 'a failure does not stop the next reads');
      assert.equal(await text(page, '#hotkey-value'), 'Ctrl+Shift+Space');
      assert.ok(await noMarkupRan(page));
      await page.context().close();
    }
  });

  test('an unknown command is shown as the shell words it', async () => {
    const page = await openMain({ get_cleanup_mode: ok('exact') });
    await page.waitForFunction(() => document.getElementById('hotkey-value').textContent !== '…', null, { polling: 20 });
    assert.equal(await text(page, '#provider-value'), 'Command get_provider not found');
    assert.equal(await text(page, '#hotkey-value'), 'Command get_active_hotkey not found');
    await page.context().close();
  });

  test('follows recording-status with every text payload', async () => {
    const page = await openMain();
    for (const status of ['recording\u2026', 'transcribing\u2026', 'formatting\u2026', 'done', ...AWKWARD]) {
      await emit(page, 'recording-status', status);
      assert.equal(await text(page, '#status'), status);
      const active = await page.locator('.status-line').evaluate((e) => e.classList.contains('is-active'));
      assert.equal(active, status !== 'done' && status !== 'idle', status);
    }
    await emit(page, 'recording-status', 42);
    assert.equal(await text(page, '#status'), AWKWARD.at(-1));
    assert.ok(await noMarkupRan(page));
    await page.context().close();
  });

  test('shows recording-error messages unchanged, with the fallback for an empty one', async () => {
    const page = await openMain();
    await emit(page, 'recording-status', 'recording\u2026');
    for (const message of AWKWARD) {
      await emit(page, 'recording-error', message);
      assert.equal(await text(page, '#error-message'), message);
      assert.equal(await hidden(page, '#error-message'), false);
      assert.equal(await text(page, '#status'), 'idle');
    }
    await emit(page, 'recording-error', '');
    assert.equal(await text(page, '#error-message'), 'Brindlex could not finish that recording.');
    assert.ok(await noMarkupRan(page));
    await page.context().close();
  });

  test('shows a non-empty recording-result as the latest result', async () => {
    const page = await openMain();
    await emit(page, 'recording-result', '');
    await emit(page, 'recording-result', 17);
    assert.equal(await text(page, '#result-text'), PLACEHOLDER, 'an empty result changes nothing');
    for (const result of AWKWARD) {
      await emit(page, 'recording-result', result);
      assert.equal(await hidden(page, '#result-panel'), false);
      assert.equal(await text(page, '#result-text'), result);
    }
    await emit(page, 'recording-result', '');
    assert.equal(await text(page, '#result-text'), AWKWARD.at(-1), 'an empty result leaves the last one');
    assert.ok(await noMarkupRan(page));
    await page.context().close();
  });

  test('recording-error takes the message of an error object too', async () => {
    const page = await openMain();
    await emit(page, 'recording-error', { message: 'Add an OpenAI or Groq API key in AI & API.' });
    assert.equal(await text(page, '#error-message'), 'Add an OpenAI or Groq API key in AI & API.');
    await emit(page, 'recording-error', { message: '' });
    assert.equal(await text(page, '#error-message'), 'Brindlex could not finish that recording.');
    await page.context().close();
  });

  test('offers a near miss as plain text', async () => {
    const page = await openMain();
    for (const [heard, trigger] of [['my adress', 'my address'], ...AWKWARD.map((a) => [a, a.toUpperCase()])]) {
      await emit(page, 'snippet-near-miss', { heard, trigger });
      assert.equal(await hidden(page, '#near-miss'), false);
      assert.equal(
        await text(page, '#near-miss-text'),
        `Heard "${heard}" \u2014 did you mean your snippet "${trigger}"? Remember it and Brindlex will fix it from now on.`,
      );
      assert.deepEqual(
        await page.locator('#near-miss-text .kbd-quote').evaluateAll((spans) => spans.map((s) => s.textContent)),
        [`"${heard}"`, `"${trigger}"`],
      );
    }
    assert.ok(await noMarkupRan(page));
    await page.click('#near-miss-dismiss');
    assert.equal(await hidden(page, '#near-miss'), true);
    await page.context().close();
  });

  test('ignores a near miss without both texts', async () => {
    const page = await openMain();
    for (const payload of [{ heard: 'x' }, { trigger: 'y' }, { heard: '', trigger: 'y' }, { heard: 1, trigger: 'y' }, 'x', null]) {
      await emit(page, 'snippet-near-miss', payload);
    }
    assert.equal(await hidden(page, '#near-miss'), true);
    await page.context().close();
  });

  test('"Remember this" saves the correction, then hides the card 1,600 ms later', async () => {
    const page = await openMain({ ...SETTINGS, add_correction: ok(null) }, { clock: true });
    await emit(page, 'snippet-near-miss', { heard: 'sign of', trigger: 'sign off' });
    await page.click('#near-miss-fix');
    await page.waitForFunction(() => document.getElementById('near-miss-fix').textContent === 'Saved \u2713', null, { polling: 20 });
    assert.equal(await page.locator('#near-miss-fix').isDisabled(), true);
    assert.deepEqual(
      (await bridgeCalls(page)).filter((c) => c.cmd === 'add_correction'),
      [{ cmd: 'add_correction', args: { from: 'sign of', to: 'sign off' } }],
    );
    await page.clock.runFor(1599);
    assert.equal(await hidden(page, '#near-miss'), false);
    await page.clock.runFor(1);
    assert.equal(await hidden(page, '#near-miss'), true);
    await page.context().close();
  });

  test('a failed "Remember this" shows the message unchanged and can be tried again', async () => {
    const message = 'Could not save vocabulary: disk "full" \\ </script>';
    const page = await openMain({ ...SETTINGS, add_correction: no(message) });
    await emit(page, 'snippet-near-miss', { heard: 'sign of', trigger: 'sign off' });
    await page.click('#near-miss-fix');
    await page.waitForFunction(() => !document.getElementById('error-message').hidden, null, { polling: 20 });
    assert.equal(await text(page, '#error-message'), message);
    assert.equal(await page.locator('#near-miss-fix').isDisabled(), false);
    assert.equal(await text(page, '#near-miss-fix'), 'Remember this');
    assert.equal(await hidden(page, '#near-miss'), false);
    await page.context().close();
  });

  test('shows the version line 4,000 ms after start', async () => {
    const page = await openMain(SETTINGS, { clock: true });
    await page.clock.runFor(3999);
    assert.equal(await text(page, '#app-version'), '');
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.getElementById('app-version').textContent !== '', null, { polling: 20 });
    assert.equal(await text(page, '#app-version'), 'Brindlex v0.4.7');
    assert.deepEqual(
      (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:app|version'),
      [{ cmd: 'plugin:app|version', args: {} }],
    );
    await page.context().close();
  });

  test('a failed version read leaves the line empty', async () => {
    const page = await openMain({ ...SETTINGS, 'plugin:app|version': no('Command plugin:app|version not allowed by ACL') }, { clock: true });
    await page.clock.runFor(4100);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'plugin:app|version'), null, { polling: 20 });
    await page.evaluate(() => null);
    assert.equal(await text(page, '#app-version'), '');
    await page.context().close();
  });

  test('loads only its script, the bridge module and its style sheet', async () => {
    const start = server.requests.length;
    const page = await openMain();
    const loaded = server.requests.slice(start).filter((p) => p !== '/favicon.ico');
    assert.deepEqual([...new Set(loaded)].sort(), ['/index.html', built('main.js'), built('event.js'), built('main.css')].sort());
    await page.context().close();
  });
});
