// The main window frame: its markup and start state, panel switching, the shared page operations,
// the guide link, the start-up load and the version line. Panel contents have their own suites.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, built, manifest, openPage, releaseHeld, useBrowser, waitForListeners } from './lib/harness.mjs';
import { MAIN_EVENTS, STARTUP_ANSWERS, callModule, no, noMarkupRan, ok, settleAnswers } from './lib/panel_steps.mjs';

const GUIDE_URL = 'https://brindlex.app/guide/';
const GOOD = STARTUP_ANSWERS;

// The start-up reads in the order they run (the two pairs are sent together).
const STARTUP_ORDER = [
  'get_provider',
  'get_cleanup_mode',
  'get_groq_stt_mode',
  'get_result_display',
  'get_api_health',
  'get_active_hotkey',
  'api_key_status',
  'plugin:autostart|is_enabled',
  'get_snippets',
  ['get_templates', 'get_active_template'],
  ['get_vocabulary', 'vocabulary_reach'],
];
const STARTUP_COMMANDS = STARTUP_ORDER.flat();

// Texts that would break a page that glued them into markup or script.
const HOSTILE = [
  '<img src=x onerror="window.__pwned = 1">',
  '</script><script>window.__pwned = 1</script>',
  'He said "stop" and \'go\' & <b>left</b>',
  'line\u2028separator and paragraph\u2029separator',
  'emoji 🎙️ 👩‍💻 and 𝄞',
  '&amp; &lt;b&gt; stays literal',
];

const NAV = [
  { group: 'Dictate', panel: 'home', text: '\u{1F399} Home', heading: ['Home'] },
  { group: 'Library', panel: 'templates', text: '\u{1F4C4} Templates', heading: ['Templates'] },
  { group: 'Library', panel: 'snippets', text: '\u2702\uFE0F Snippets', heading: ['Snippets'] },
  { group: 'Library', panel: 'vocabulary', text: '\u{1F524} Vocabulary', heading: ['Vocabulary'] },
  { group: 'Preferences', panel: 'ai', text: '\u{1F916} AI & API', heading: ['AI & API'] },
  { group: 'Preferences', panel: 'backup', text: '\u{1F4BE} Backup', heading: ['Backup', 'Support'] },
];

const env = useBrowser();

// The main page with exactly these answers; its start-up load is left to the test.
async function openFrame(answers = GOOD, options = {}) {
  const page = await openPage(env.browser, env.server, '/index.html', { answers, ...options });
  await waitForListeners(page, MAIN_EVENTS);
  return page;
}

async function closeClean(page) {
  assert.deepEqual(page.pageErrors, [], 'no script errors');
  await page.context().close();
}

const line = (page, selector) => page.locator(selector).evaluate((e) => ({ hidden: e.hidden, text: e.textContent }));
const commandsSent = async (page) =>
  (await bridgeCalls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));

// Calls one shared page operation inside the page, from the very module the panels import.
const pageOp = (page, name, ...args) => callModule(page, 'page_ops.js', name, ...args);

describe('frame markup', () => {
  test('the document holds the frame in order, in its start state', async () => {
    const page = await openFrame();
    // The markup as served, before any script ran.
    const frame = await page.evaluate(async () => {
      const doc = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
      const attrs = (e, names) => Object.fromEntries(names.map((n) => [n, e.getAttribute(n)]));
      const nav = doc.getElementById('side-nav');
      const content = doc.querySelector('.shell-body > main.content');
      return {
        lang: doc.documentElement.lang,
        charset: doc.characterSet,
        viewport: doc.querySelector('meta[name=viewport]')?.content,
        scheme: doc.querySelector('meta[name=color-scheme]')?.content,
        title: doc.title,
        head: [...doc.head.querySelectorAll('script, link')].map((e) =>
          e.tagName === 'SCRIPT'
            ? `script ${e.type} ${e.getAttribute('src')}`
            : `link ${e.rel} ${e.getAttribute('href')}`,
        ),
        body: doc.body.className,
        shell: [...doc.body.children].map((e) => `${e.tagName} ${e.className}`),
        frame: [...doc.querySelector('.app-shell').children].map((e) => `${e.tagName} ${e.className}`),
        brand: [...doc.querySelector('.titlebar > .brand-lockup').querySelectorAll('*')]
          .filter((e) => e.children.length === 0)
          .map((e) => [e.tagName, e.className, e.textContent, e.getAttribute('aria-hidden')]),
        body2: [...doc.querySelector('.shell-body').children].map((e) => `${e.tagName} ${e.id} ${e.className}`),
        navLabel: nav.getAttribute('aria-label'),
        navClass: nav.className,
        navChildren: [...nav.children].map((e) =>
          e.classList.contains('nav-item')
            ? {
                item: e.textContent,
                tag: e.tagName,
                cls: e.className,
                ...attrs(e, ['type', 'data-panel', 'aria-controls', 'aria-current']),
              }
            : { tag: e.tagName, cls: e.className, text: e.classList.contains('nav-label') ? e.textContent : null },
        ),
        foot: [...nav.querySelector('.nav-foot').children].map((e) => ({
          tag: e.tagName,
          ...attrs(e, ['id', 'class', 'href']),
          text: e.textContent,
        })),
        content: [...content.children].map((e) => ({
          tag: e.tagName,
          ...attrs(e, ['id', 'class', 'role']),
          hidden: e.hidden,
          headings:
            e.tagName === 'SECTION' ? [...e.querySelectorAll(':scope > .panel-title')].map((h) => h.textContent) : null,
          first: e.tagName === 'SECTION' ? e.firstElementChild.className : null,
        })),
        banners: {
          update: [...doc.querySelectorAll('#update-banner [id]')].map((e) => [e.id, e.textContent]),
          api: [...doc.querySelectorAll('#api-banner [id]')].map((e) => [e.id, e.textContent]),
        },
        settingsError: doc.getElementById('settings-error').textContent,
      };
    });
    assert.equal(frame.lang, 'en');
    assert.equal(frame.charset, 'UTF-8');
    assert.equal(frame.viewport, 'width=device-width, initial-scale=1.0');
    assert.equal(frame.scheme, 'dark');
    assert.equal(frame.title, 'Brindlex');
    assert.deepEqual(frame.head, [
      `script module ${built('main.js')}`,
      `link modulepreload ${built('event.js')}`,
      `link stylesheet ${built('main.css')}`,
    ]);
    assert.equal(frame.body, 'workspace');
    assert.deepEqual(frame.shell, ['DIV app-shell']);
    assert.deepEqual(frame.frame, ['HEADER titlebar', 'DIV shell-body']);
    assert.deepEqual(frame.brand, [
      ['SPAN', 'brand-mark', '\u2301', 'true'],
      ['P', 'eyebrow', 'Voice typing', null],
      ['H1', '', 'Brindlex', null],
    ]);
    assert.deepEqual(frame.body2, ['NAV side-nav side-nav', 'MAIN  content']);
    assert.equal(frame.navLabel, 'Sections');

    // Group labels once each, before their first item; then the items; the foot last.
    const expected = [];
    let group = null;
    for (const item of NAV) {
      if (item.group !== group) expected.push({ tag: 'P', cls: 'nav-label', text: item.group });
      group = item.group;
      const home = item.panel === 'home';
      expected.push({
        item: item.text,
        tag: 'BUTTON',
        cls: home ? 'nav-item is-active' : 'nav-item',
        type: 'button',
        'data-panel': item.panel,
        'aria-controls': `panel-${item.panel}`,
        'aria-current': home ? 'page' : null,
      });
    }
    expected.push({ tag: 'DIV', cls: 'nav-foot', text: null });
    assert.deepEqual(frame.navChildren, expected);
    assert.deepEqual(frame.foot, [
      { tag: 'A', id: 'guide-link', class: 'guide-link', href: GUIDE_URL, text: 'Open the user guide \u2192' },
      { tag: 'P', id: 'app-version', class: 'app-version', href: null, text: '' },
    ]);

    assert.deepEqual(
      frame.content.map((e) => [e.tag, e.id, e.class, e.role, e.hidden]),
      [
        ['DIV', 'update-banner', 'update-banner', 'status', true],
        ['DIV', 'api-banner', 'update-banner api-banner', 'status', true],
        ['P', 'settings-error', 'error-message', 'alert', true],
        ...NAV.map((n) => [
          'SECTION',
          `panel-${n.panel}`,
          n.panel === 'home' ? 'panel is-active' : 'panel',
          null,
          false,
        ]),
      ],
    );
    assert.deepEqual(
      frame.content.slice(3).map((e) => [e.first, e.headings]),
      NAV.map((n) => ['panel-title', n.heading]),
    );
    assert.deepEqual(
      frame.banners.update.filter(([id]) => /^update-(text|now-button|later-button)$/.test(id)),
      [
        ['update-text', 'A new version is available.'],
        ['update-now-button', 'Update now'],
        ['update-later-button', 'Later'],
      ],
    );
    assert.deepEqual(
      frame.banners.api.filter(([id]) => /^api-banner-(text|dismiss)$/.test(id)).map(([id]) => id),
      ['api-banner-text', 'api-banner-dismiss'],
    );
    assert.equal(frame.banners.api.find(([id]) => id === 'api-banner-dismiss')[1], 'Dismiss');
    assert.equal(frame.settingsError, '');
    await closeClean(page);
  });

  test('after a clean start only Home shows, nothing is reported and the version line is empty', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    const state = await page.evaluate(() => ({
      shown: [...document.querySelectorAll('main.content > section.panel')]
        .filter((p) => getComputedStyle(p).display !== 'none')
        .map((p) => p.id),
      current: [...document.querySelectorAll('.nav-item[aria-current]')].map((b) => b.dataset.panel),
      version: document.getElementById('app-version').textContent,
    }));
    assert.deepEqual(state, { shown: ['panel-home'], current: ['home'], version: '' });
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    await closeClean(page);
  });

  test('registers each of the four events, the restored-version notice, the restart wait and the late setting change once, never the HUD event', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    const listened = (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event);
    assert.deepEqual(
      [...listened].sort(),
      [...MAIN_EVENTS, 'update-restored', 'update-restart-waiting', 'setting-changed'].sort(),
    );
    await closeClean(page);
  });

  test('refused event registrations say nothing and leave the page working', async () => {
    const page = await openPage(env.browser, env.server, '/index.html', {
      answers: { ...GOOD, 'plugin:event|listen': no('Command plugin:event|listen not allowed by ACL') },
    });
    await settleAnswers(page);
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    await page.locator('[data-panel="snippets"]').click();
    assert.equal(await page.locator('#panel-snippets').evaluate((p) => p.classList.contains('is-active')), true);
    await closeClean(page);
  });
});

describe('navigation', () => {
  test('each item shows its panel alone, by class, and nothing is created or destroyed', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    await page.evaluate(() => {
      window.__panels = [...document.querySelectorAll('section.panel')];
      window.__count = document.getElementsByTagName('*').length;
    });
    for (const target of [...NAV.slice(1), NAV[0]]) {
      await pageOp(page, 'showSettingsError', 'left over');
      await page.locator(`[data-panel="${target.panel}"]`).click();
      const state = await page.evaluate(() => ({
        active: [...document.querySelectorAll('.nav-item.is-active')].map((b) => b.dataset.panel),
        current: [...document.querySelectorAll('.nav-item')]
          .filter((b) => b.hasAttribute('aria-current'))
          .map((b) => [b.dataset.panel, b.getAttribute('aria-current')]),
        panels: [...document.querySelectorAll('section.panel.is-active')].map((p) => p.id),
        shown: [...document.querySelectorAll('section.panel')]
          .filter((p) => getComputedStyle(p).display !== 'none')
          .map((p) => p.id),
        same: [...document.querySelectorAll('section.panel')].every((p, i) => p === window.__panels[i]),
        count: document.getElementsByTagName('*').length === window.__count,
      }));
      assert.deepEqual(
        state,
        {
          active: [target.panel],
          current: [[target.panel, 'page']],
          panels: [`panel-${target.panel}`],
          shown: [`panel-${target.panel}`],
          same: true,
          count: true,
        },
        target.panel,
      );
      assert.deepEqual(
        await line(page, '#settings-error'),
        { hidden: true, text: '' },
        `${target.panel} clears the error line`,
      );
    }
    await closeClean(page);
  });

  test('the current item again keeps its panel and clears the error line; banners stay', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    await page.locator('[data-panel="vocabulary"]').click();
    await page.evaluate(() => {
      document.getElementById('update-banner').hidden = false;
    });
    await pageOp(page, 'showSettingsError', 'Could not save vocabulary: disk full');
    await page.locator('[data-panel="vocabulary"]').click();
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('section.panel.is-active')].map((p) => p.id)),
      ['panel-vocabulary'],
    );
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    assert.equal(
      await page.locator('#update-banner').evaluate((b) => b.hidden),
      false,
      'a switch leaves the banners alone',
    );
    assert.deepEqual(
      await commandsSent(page).then((c) => c.filter((n) => !STARTUP_COMMANDS.includes(n))),
      [],
      'a switch loads nothing',
    );
    await closeClean(page);
  });

  test('the items work from the keyboard: Tab to them, Enter or Space to switch', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    await page.locator('[data-panel="home"]').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.panel), 'templates');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#panel-templates').evaluate((p) => p.classList.contains('is-active')), true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('#panel-snippets').evaluate((p) => p.classList.contains('is-active')), true);
    assert.equal(await page.locator('#panel-templates').evaluate((p) => p.classList.contains('is-active')), false);
    await closeClean(page);
  });
});

describe('shared page operations', () => {
  const FALLBACK = 'Brindlex could not open the guide.';
  const KEY_FALLBACK = 'Brindlex could not update the API key.';
  const RECORDING_FALLBACK = 'Brindlex could not finish that recording.';
  // [failure, shown by showSettingsError(failure, FALLBACK), by showRecordingError, given by errorText(failure, FALLBACK)]
  const FAILURES = [
    [
      'Could not save snippets: disk full',
      'Could not save snippets: disk full',
      'Could not save snippets: disk full',
      'Could not save snippets: disk full',
    ],
    [{ message: 'from message' }, 'from message', 'from message', 'from message'],
    [{ error: 'from error' }, FALLBACK, RECORDING_FALLBACK, 'from error'],
    [{ message: '', error: 'from error' }, FALLBACK, RECORDING_FALLBACK, 'from error'],
    [{ message: 7 }, FALLBACK, RECORDING_FALLBACK, FALLBACK],
    ['', FALLBACK, RECORDING_FALLBACK, FALLBACK],
    [null, FALLBACK, RECORDING_FALLBACK, FALLBACK],
    [42, FALLBACK, RECORDING_FALLBACK, FALLBACK],
    [
      'Enter both a snippet trigger and expansion.',
      'Enter both a snippet trigger and expansion.',
      'Enter both a snippet trigger and expansion.',
      'Enter both a snippet trigger and expansion.',
    ],
  ];

  test('the error lines and errorText, for every kind of failure value', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    for (const [failure, settings, recording, text] of FAILURES) {
      const what = JSON.stringify(failure);
      await pageOp(page, 'showSettingsError', failure, FALLBACK);
      assert.deepEqual(await line(page, '#settings-error'), { hidden: false, text: settings }, `settings ${what}`);
      await pageOp(page, 'showRecordingError', failure);
      assert.deepEqual(await line(page, '#error-message'), { hidden: false, text: recording }, `recording ${what}`);
      assert.equal(await pageOp(page, 'errorText', failure, FALLBACK), text, `errorText ${what}`);
    }
    await pageOp(page, 'showSettingsError', null);
    assert.equal((await line(page, '#settings-error')).text, KEY_FALLBACK, 'the default fallback');
    await pageOp(page, 'clearSettingsError');
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    assert.deepEqual(
      await line(page, '#error-message'),
      { hidden: false, text: FAILURES.at(-1)[2] },
      'the lines are apart',
    );
    await pageOp(page, 'clearRecordingError');
    assert.deepEqual(await line(page, '#error-message'), { hidden: true, text: '' });
    await closeClean(page);
  });

  test('setStatus marks the status line busy except for "idle" and "done"', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    for (const status of ['recording\u2026', 'done', 'transcribing\u2026', 'idle', 'formatting\u2026', 'Idle']) {
      await pageOp(page, 'setStatus', status);
      const state = await page.evaluate(() => ({
        text: document.getElementById('status').textContent,
        busy: document.getElementById('status').closest('.status-line').classList.contains('is-active'),
      }));
      assert.deepEqual(state, { text: status, busy: status !== 'idle' && status !== 'done' }, status);
    }
    await closeClean(page);
  });

  test('showPanelMessage shows a text, hides an empty one and sets the error style as told', async () => {
    const page = await openFrame();
    await settleAnswers(page);
    await page.evaluate(() => {
      const p = document.createElement('p');
      p.id = 'frame-test-message';
      p.hidden = true;
      document.getElementById('panel-backup').append(p);
    });
    const state = () => page.locator('#frame-test-message').evaluate((e) => [e.hidden, e.textContent, e.className]);
    for (const [args, expected] of [
      [
        ['Settings copied.', false],
        [false, 'Settings copied.', ''],
      ],
      [
        ['Brindlex could not export the settings.', true],
        [false, 'Brindlex could not export the settings.', 'is-error'],
      ],
      [
        ['Saved.', false],
        [false, 'Saved.', ''],
      ],
      [
        ['', true],
        [true, '', 'is-error'],
      ],
      [
        [null, false],
        [true, '', ''],
      ],
      [
        ['Not found', true, 'is-warning'],
        [false, 'Not found', 'is-warning'],
      ],
      [
        ['Fine', false, 'is-warning'],
        [false, 'Fine', ''],
      ],
    ]) {
      await pageOp(page, 'showPanelMessage', 'frame-test-message', ...args);
      assert.deepEqual(await state(), expected, JSON.stringify(args));
    }
    await closeClean(page);
  });

  test('openExternal asks the shell to open exactly the address', async () => {
    const page = await openFrame({ ...GOOD, 'plugin:opener|open_url': ok(null) });
    await settleAnswers(page);
    await pageOp(page, 'openExternal', 'https://console.groq.com/keys');
    assert.deepEqual(
      (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:opener|open_url'),
      [{ cmd: 'plugin:opener|open_url', args: { url: 'https://console.groq.com/keys' } }],
    );
    await closeClean(page);
  });
});

describe('the guide link', () => {
  test('opens the user guide in the system browser and leaves the window where it was', async () => {
    const page = await openFrame({ ...GOOD, 'plugin:opener|open_url': ok(null) });
    await settleAnswers(page);
    await page.locator('[data-panel="backup"]').click();
    await page.locator('#guide-link').click();
    await settleAnswers(page);
    assert.deepEqual(
      (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:opener|open_url'),
      [{ cmd: 'plugin:opener|open_url', args: { url: GUIDE_URL } }],
    );
    assert.equal(page.url(), `${env.server.origin}/index.html`);
    assert.equal(await page.locator('#panel-backup').evaluate((p) => p.classList.contains('is-active')), true);
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    await closeClean(page);
  });

  test("a failed open shows the shell's words, or the fallback when it brings none", async () => {
    for (const [failure, shown] of [
      [`Not allowed to open url ${GUIDE_URL}`, `Not allowed to open url ${GUIDE_URL}`],
      ['Command plugin:opener|open_url not allowed by ACL', 'Command plugin:opener|open_url not allowed by ACL'],
      ['', 'Brindlex could not open the guide.'],
    ]) {
      const page = await openFrame({ ...GOOD, 'plugin:opener|open_url': no(failure) });
      await settleAnswers(page);
      await page.locator('#guide-link').click();
      await settleAnswers(page);
      assert.deepEqual(await line(page, '#settings-error'), { hidden: false, text: shown }, failure);
      assert.equal(page.url(), `${env.server.origin}/index.html`);
      await closeClean(page);
    }
  });
});

describe('start-up load', () => {
  test('reads the panels one step after another, in order, each step waiting for the one before', async () => {
    const held = Object.fromEntries(STARTUP_COMMANDS.map((c) => [c, { hold: true }]));
    const page = await openFrame({ ...GOOD, ...held });
    const sent = [];
    for (const step of STARTUP_ORDER) {
      const names = [step].flat();
      await page.waitForFunction((wanted) => wanted.every((n) => window.__bridgeHeld.some((h) => h.cmd === n)), names, {
        polling: 20,
      });
      await settleAnswers(page);
      const now = (await commandsSent(page)).filter((c) => STARTUP_COMMANDS.includes(c));
      assert.deepEqual(now, [...sent, ...names], `nothing after ${names} is sent before it answers`);
      sent.push(...names);
      for (const name of names) assert.ok(await releaseHeld(page, name, GOOD[name]), name);
    }
    await settleAnswers(page);
    assert.deepEqual(
      (await commandsSent(page)).filter((c) => STARTUP_COMMANDS.includes(c)),
      STARTUP_COMMANDS,
    );
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    await closeClean(page);
  });

  test('failures of the quiet reads say nothing and stop no later step', async () => {
    const quiet = [
      'get_provider',
      'get_cleanup_mode',
      'get_groq_stt_mode',
      'get_result_display',
      'get_api_health',
      'get_active_hotkey',
    ];
    const failing = Object.fromEntries(quiet.map((c) => [c, no(`${c} failed`)]));
    const page = await openFrame({ ...GOOD, ...failing });
    await settleAnswers(page);
    assert.deepEqual(
      (await commandsSent(page)).filter((c) => STARTUP_COMMANDS.includes(c)),
      STARTUP_COMMANDS,
    );
    assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' });
    await closeClean(page);
  });

  // [failing reads, the text the line ends with]
  const LAST_WINS = [
    [{ api_key_status: 'Could not read the keyring: locked' }, 'Could not read the keyring: locked'],
    [{ 'plugin:autostart|is_enabled': '' }, 'Brindlex could not check the launch-at-login setting.'],
    [
      { api_key_status: 'first', get_snippets: 'Could not read snippets.json: not JSON' },
      'Could not read snippets.json: not JSON',
    ],
    [{ 'plugin:autostart|is_enabled': 'autostart', get_templates: '' }, 'Brindlex could not load your templates.'],
    [{ get_snippets: 'snippets', get_vocabulary: '' }, 'Brindlex could not load your vocabulary.'],
    [{ get_provider: 'quiet', get_templates: 'Could not read templates.json' }, 'Could not read templates.json'],
  ];
  for (const [failing, shown] of LAST_WINS) {
    test(`the page-wide line shows the last start-up failure: ${Object.keys(failing).join(', ')}`, async () => {
      const answers = { ...GOOD };
      for (const [cmd, message] of Object.entries(failing)) answers[cmd] = no(message);
      const page = await openFrame(answers);
      await settleAnswers(page);
      assert.deepEqual(await line(page, '#settings-error'), { hidden: false, text: shown });
      assert.deepEqual(
        (await commandsSent(page)).filter((c) => STARTUP_COMMANDS.includes(c)),
        STARTUP_COMMANDS,
        'every step still runs',
      );
      await closeClean(page);
    });
  }
});

// A read answers late, after the user changed the same thing: what the user did stays on the page.
// `held`: the command whose answers are held back; `act`: what the user does while the first one is
// held; `newer`: the answer of the same command sent because of that action (released first, when
// there is one); `older`: the held first answer, released last; `shown`: what the page then shows.
describe('late answers never overwrite a newer change', () => {
  const KEY_SAVED = {
    active: 'groq',
    groq_set: true,
    groq_masked: 'gsk_…1234',
    openai_set: false,
    openai_masked: null,
  };
  const NO_KEY = { active: 'groq', groq_set: false, groq_masked: null, openai_set: false, openai_masked: null };
  const panel = (page, name) => page.locator(`[data-panel="${name}"]`).click();
  const activeMode = (page) => page.locator('#cleanup-toggle .segment.is-active').evaluate((e) => e.dataset.mode);
  const rows = (page, id) => page.locator(`#${id} .snippet-trigger`).allTextContents();
  const RACES = [
    {
      name: 'a key saved while the start-up reads the key status',
      held: 'api_key_status',
      answers: { save_api_key: ok(null) },
      act: async (page) => {
        await panel(page, 'ai');
        await page.fill('#api-key-input', 'gsk_abcdefgh1234');
        await page.click('#save-key-button');
      },
      newer: ok(KEY_SAVED),
      older: ok(NO_KEY),
      read: (page) => page.locator('#key-status').evaluate((e) => [e.textContent, e.classList.contains('is-set')]),
      shown: ['Groq: key saved ✓ (gsk_…1234)', true],
    },
    {
      name: 'a provider chosen while the start-up reads the provider',
      held: 'get_provider',
      answers: { set_provider: ok(null) },
      act: async (page) => {
        await panel(page, 'ai');
        await page.selectOption('#provider-select', 'openai');
      },
      older: ok('groq'),
      read: async (page) => [await page.inputValue('#provider-select'), await page.textContent('#key-label')],
      shown: ['openai', 'OpenAI API key'],
    },
    {
      name: 'a cleanup mode chosen while the start-up reads the mode',
      held: 'get_cleanup_mode',
      answers: { set_cleanup_mode: ok(null) },
      act: (page) => page.click('#cleanup-toggle .segment[data-mode="exact"]'),
      older: ok('polished'),
      read: activeMode,
      shown: 'exact',
    },
    {
      name: 'two cleanup modes chosen quickly, the first answered last',
      held: 'set_cleanup_mode',
      act: async (page) => {
        await page.click('#cleanup-toggle .segment[data-mode="professional"]');
        await page.click('#cleanup-toggle .segment[data-mode="exact"]');
      },
      newer: ok(null),
      older: ok(null),
      read: activeMode,
      shown: 'exact',
    },
    {
      name: 'the Professional engine note of a mode left before its key read answered',
      held: 'api_key_status',
      hold: 'after-start',
      answers: { set_cleanup_mode: ok(null) },
      act: async (page) => {
        await page.click('#cleanup-toggle .segment[data-mode="professional"]');
        await settleAnswers(page);
        await page.click('#cleanup-toggle .segment[data-mode="polished"]');
      },
      older: ok({ active: 'groq', openai_set: true, groq_set: true }),
      read: (page) => page.locator('#professional-engine-note').evaluate((e) => e.hidden),
      shown: true,
    },
    {
      name: '"Show latest result" switched while the start-up reads it',
      held: 'get_result_display',
      answers: { set_result_display: ok(null) },
      act: (page) => page.click('#result-display-toggle'),
      older: ok(true),
      read: (page) => page.isChecked('#result-display-toggle'),
      shown: false,
    },
    {
      name: '"Launch at login" switched while the start-up reads it',
      held: 'plugin:autostart|is_enabled',
      answers: { 'plugin:autostart|enable': ok(null) },
      act: (page) => page.click('#launch-at-login-toggle'),
      older: ok(false),
      read: (page) => page.isChecked('#launch-at-login-toggle'),
      shown: true,
    },
    {
      name: 'a snippet added while the start-up reads the snippets',
      held: 'get_snippets',
      answers: { save_snippet: ok(null) },
      act: async (page) => {
        await panel(page, 'snippets');
        await page.fill('#snippet-trigger-input', 'sig');
        await page.fill('#snippet-expansion-input', 'Kind regards');
        await page.click('#add-snippet-button');
      },
      newer: ok([{ trigger: 'sig', expansion: 'Kind regards' }]),
      older: ok([]),
      read: (page) => rows(page, 'snippets-list'),
      shown: ['sig'],
    },
    {
      name: 'a template added while the start-up reads the templates',
      held: 'get_templates',
      answers: { save_template: ok(null) },
      act: async (page) => {
        await panel(page, 'templates');
        await page.click('#templates-tab-new');
        await page.fill('#template-name-input', 'Letter');
        await page.fill('#template-body-input', 'Dear …');
        await page.click('#add-template-button');
      },
      newer: ok([{ name: 'Letter', body: 'Dear …' }]),
      older: ok([]),
      read: (page) => rows(page, 'templates-list'),
      shown: ['Letter'],
    },
    {
      name: 'a word added while the start-up reads the vocabulary',
      held: 'get_vocabulary',
      answers: { add_vocab_word: ok(null) },
      act: async (page) => {
        await panel(page, 'vocabulary');
        await page.fill('#vocabulary-word-input', 'Brindlex');
        await page.click('#add-vocab-word-button');
      },
      newer: ok({ words: ['Brindlex'], corrections: [] }),
      older: ok({ words: [], corrections: [] }),
      read: (page) => rows(page, 'vocabulary-words-list'),
      shown: ['Brindlex'],
    },
    {
      name: 'provider health read again after a dictation while the start-up read is out',
      held: 'get_api_health',
      act: (page) =>
        page.evaluate(() => window.__brindlexEmit('recording-error', JSON.stringify('Groq rejected the key'))),
      newer: ok({ summary: 'Heads-up: newer', banner: null }),
      older: ok({ summary: null, banner: null }),
      read: (page) => line(page, '#api-health-note'),
      shown: { hidden: false, text: 'Heads-up: newer' },
    },
  ];

  const heldCount = (page, cmd) =>
    page.evaluate((name) => window.__bridgeHeld.filter((h) => h.cmd === name).length, cmd);

  for (const row of RACES) {
    test(row.name, async () => {
      const fromStart = row.hold !== 'after-start';
      const page = await openFrame(
        { ...GOOD, ...row.answers, ...(fromStart ? { [row.held]: { hold: true } } : {}) },
        { clock: true },
      );
      if (!fromStart) {
        await settleAnswers(page);
        await page.evaluate((cmd) => (window.__bridgeAnswers[cmd] = { hold: true }), row.held);
      } else if (STARTUP_COMMANDS.includes(row.held)) {
        // The start-up load has sent its read and waits for it.
        await page.waitForFunction((cmd) => window.__bridgeHeld.some((h) => h.cmd === cmd), row.held, { polling: 20 });
      }
      await row.act(page);
      await settleAnswers(page);
      if (row.newer) {
        assert.equal(await heldCount(page, row.held), 2, 'the action asked again');
        assert.ok(await releaseHeld(page, row.held, row.newer, { newest: true }));
        await settleAnswers(page);
      }
      assert.ok(await releaseHeld(page, row.held, row.older));
      await page.evaluate(([cmd, answer]) => (window.__bridgeAnswers[cmd] = answer), [row.held, row.older]);
      await settleAnswers(page);
      assert.deepEqual(await row.read(page), row.shown);
      await closeClean(page);
    });
  }
});

describe('version line', () => {
  test('is read once, 4,000 ms after start, and shows the version', async () => {
    const page = await openFrame(GOOD, { clock: true });
    await settleAnswers(page);
    await page.clock.runFor(3999);
    assert.deepEqual(
      (await commandsSent(page)).filter((c) => c === 'plugin:app|version'),
      [],
    );
    assert.equal((await line(page, '#app-version')).text, '');
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.getElementById('app-version').textContent !== '', null, { polling: 20 });
    assert.equal((await line(page, '#app-version')).text, 'Brindlex v0.4.7');
    await page.clock.runFor(60_000);
    assert.deepEqual(
      (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:app|version'),
      [{ cmd: 'plugin:app|version', args: {} }],
    );
    await closeClean(page);
  });

  test('a failed or unusable version read leaves the line empty, with no message', async () => {
    for (const answer of [
      no('Command plugin:app|version not allowed by ACL'),
      no(''),
      ok(null),
      ok(''),
      ok({ version: '1' }),
    ]) {
      const page = await openFrame({ ...GOOD, 'plugin:app|version': answer }, { clock: true });
      await settleAnswers(page);
      await page.clock.runFor(4000);
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'plugin:app|version'), null, {
        polling: 20,
      });
      await settleAnswers(page);
      assert.equal((await line(page, '#app-version')).text, '', JSON.stringify(answer));
      assert.deepEqual(await line(page, '#settings-error'), { hidden: true, text: '' }, JSON.stringify(answer));
      await closeClean(page);
    }
  });
});

describe('outside text stays text', () => {
  test('every text path of the frame shows hostile text exactly and runs none of it', async () => {
    for (const hostile of HOSTILE) {
      const page = await openFrame(
        {
          ...GOOD,
          get_snippets: no(hostile),
          'plugin:opener|open_url': no(hostile),
          'plugin:app|version': ok(hostile),
        },
        { clock: true },
      );
      await settleAnswers(page);
      assert.deepEqual(await line(page, '#settings-error'), { hidden: false, text: hostile }, 'a start-up failure');
      await page.locator('#guide-link').click();
      await settleAnswers(page);
      assert.deepEqual(await line(page, '#settings-error'), { hidden: false, text: hostile }, 'the guide link');
      await page.clock.runFor(4000);
      await page.waitForFunction(() => document.getElementById('app-version').textContent !== '', null, {
        polling: 20,
      });
      assert.equal((await line(page, '#app-version')).text, `Brindlex v${hostile}`, 'the version line');

      await pageOp(page, 'clearSettingsError');
      await pageOp(page, 'showSettingsError', { message: hostile }, 'fallback');
      assert.equal((await line(page, '#settings-error')).text, hostile, 'showSettingsError');
      await pageOp(page, 'showRecordingError', hostile);
      assert.equal((await line(page, '#error-message')).text, hostile, 'showRecordingError');
      await pageOp(page, 'setStatus', hostile);
      assert.equal((await line(page, '#status')).text, hostile, 'setStatus');
      const text = await pageOp(page, 'errorText', { error: hostile }, 'fallback');
      assert.equal(text, hostile, 'errorText');
      await pageOp(page, 'showPanelMessage', 'backup-message', text, true);
      assert.deepEqual(await line(page, '#backup-message'), { hidden: false, text: hostile }, 'showPanelMessage');
      assert.ok(await noMarkupRan(page), hostile);
      await closeClean(page);
    }
  });
});

describe('assets', () => {
  test('the page loads only its own built files: no fonts, images or outside addresses', async () => {
    const start = env.server.requests.length;
    const page = await openFrame();
    await settleAnswers(page);
    const loaded = [...new Set(env.server.requests.slice(start))].filter((p) => p !== '/favicon.ico');
    const builtNames = new Set(Object.values(manifest.files));
    for (const path of loaded) {
      assert.ok(path === '/index.html' || builtNames.has(path), `${path} is a built page file`);
      assert.match(path, /\.(html|js|css)$/, `${path} is markup, script or style`);
    }
    for (const name of ['main.js', 'event.js', 'main.css', 'page_ops.js', 'navigation.js']) {
      assert.ok(loaded.includes(built(name)), `${name} is loaded`);
    }
    await closeClean(page);
  });
});
