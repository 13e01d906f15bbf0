// The main window by keyboard alone: a control keeps the focus while its call runs and after it,
// a removed row hands the focus on, Enter in a field presses its button, and the subtabs and
// segmented controls are one Tab stop each that the arrow keys move in.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { releaseHeld, useBrowser } from './lib/harness.mjs';
import { answer, calls, holdAnswer, ok, openPanel, settleAnswers } from './lib/panel_steps.mjs';

const env = useBrowser();

const focusedId = (page) =>
  page.evaluate(
    () =>
      document.activeElement?.id ||
      document.activeElement?.getAttribute('aria-label') ||
      document.activeElement?.tagName,
  );
const busy = (page, selector) => page.locator(selector).evaluate((e) => e.getAttribute('aria-disabled') === 'true');
const checked = (page, selector) => page.locator(selector).evaluate((e) => e.checked);

async function releaseAll(page, cmd, envelope) {
  await answer(page, { [cmd]: envelope });
  while (await releaseHeld(page, cmd, envelope));
  await settleAnswers(page);
}

describe('a control keeps the focus while its call runs', () => {
  // [panel, subtab, fields to fill, control, key, command held]
  const CONTROLS = [
    ['home', null, [], '#launch-at-login-toggle', 'Space', 'plugin:autostart|enable'],
    ['home', null, [], '#result-display-toggle', 'Space', 'set_result_display'],
    [
      'templates',
      '#templates-tab-new',
      [
        ['#template-name-input', 'Memo'],
        ['#template-body-input', 'Body'],
      ],
      '#add-template-button',
      'Enter',
      'save_template',
    ],
    ['templates', '#templates-tab-library', [], '#browse-library-button', 'Space', 'fetch_library_catalog'],
    [
      'snippets',
      null,
      [
        ['#snippet-trigger-input', 'sig'],
        ['#snippet-expansion-input', 'Regards'],
      ],
      '#add-snippet-button',
      'Space',
      'save_snippet',
    ],
    ['vocabulary', null, [['#vocabulary-word-input', 'Brindlex']], '#add-vocab-word-button', 'Enter', 'add_vocab_word'],
    [
      'vocabulary',
      null,
      [['#vocabulary-bulk-input', 'one, two']],
      '#add-vocab-words-button',
      'Space',
      'add_vocab_words',
    ],
    [
      'vocabulary',
      '#vocab-tab-corrections',
      [
        ['#correction-from-input', 'bring lex'],
        ['#correction-to-input', 'Brindlex'],
      ],
      '#add-correction-button',
      'Enter',
      'add_correction',
    ],
    ['ai', null, [['#api-key-input', 'gsk_test']], '#save-key-button', 'Enter', 'save_api_key'],
    ['ai', null, [], '#clear-key-button', 'Space', 'clear_api_key'],
    ['backup', null, [], '#copy-settings-button', 'Space', 'copy_settings'],
    ['backup', null, [], '#paste-settings-button', 'Enter', 'paste_settings'],
    ['backup', null, [], '#export-settings-button', 'Space', 'export_settings'],
    ['backup', null, [], '#copy-report-button', 'Enter', 'copy_diagnostic_report'],
    ['backup', null, [], '#send-report-button', 'Space', 'send_diagnostic_report'],
  ];
  for (const [panel, subtab, fields, control, key, command] of CONTROLS) {
    test(`${control} (${key}): busy and focused while ${command} runs, a second press sends nothing, focused after`, async () => {
      const page = await openPanel(env, panel);
      if (subtab) await page.locator(subtab).click();
      for (const [field, value] of fields) await page.locator(field).fill(value);
      await holdAnswer(page, command);
      const before = (await calls(page, command)).length;
      await page.locator(control).focus();
      const box = (await page.locator(control).getAttribute('type')) === 'checkbox';
      const start = box ? await checked(page, control) : null;
      await page.keyboard.press(key);
      await settleAnswers(page);
      assert.equal((await calls(page, command)).length, before + 1, 'the call was sent');
      assert.equal(await busy(page, control), true, 'busy while the call runs');
      assert.equal(await focusedId(page), control.slice(1), 'the focus stays while the call runs');
      if (box) assert.equal(await checked(page, control), !start);
      // A second press (Space toggles a box, Enter presses a button) goes nowhere while busy.
      await page.keyboard.press(box ? 'Space' : key);
      await settleAnswers(page);
      assert.equal((await calls(page, command)).length, before + 1, 'a second press sends nothing');
      if (box) assert.equal(await checked(page, control), !start, 'a busy box keeps its state');
      await releaseAll(
        page,
        command,
        ok({ export_settings: '/tmp/x.json', fetch_library_catalog: [] }[command] ?? null),
      );
      assert.equal(await busy(page, control), false);
      assert.equal(await focusedId(page), control.slice(1), 'the focus stays after the call');
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('Space on Record starts a recording and Space stops it, the focus on the button throughout', async () => {
    const page = await openPanel(env, 'home', { stop_recording: ok('hello') });
    await holdAnswer(page, 'start_recording');
    await page.locator('#record-button').focus();
    await page.keyboard.press('Space');
    await settleAnswers(page);
    assert.equal(await busy(page, '#record-button'), true);
    assert.equal(await focusedId(page), 'record-button');
    await releaseAll(page, 'start_recording', ok(null));
    assert.equal(await page.locator('#record-button').textContent(), 'Stop');
    assert.equal(await focusedId(page), 'record-button');
    await page.keyboard.press('Space');
    await settleAnswers(page);
    assert.equal((await calls(page, 'stop_recording')).length, 1);
    assert.equal(await page.locator('#record-button').textContent(), 'Record');
    assert.equal(await page.locator('#result-text').textContent(), 'hello');
    assert.equal(await focusedId(page), 'record-button');
  });
});

describe('a removed row hands the focus on', () => {
  const snippets = (n) => Array.from({ length: n }, (_, i) => ({ trigger: `s${i + 1}`, expansion: 'x' }));
  const templates = (n) => Array.from({ length: n }, (_, i) => ({ name: `t${i + 1}`, body: 'x' }));
  const words = (n) => ({ words: Array.from({ length: n }, (_, i) => `w${i + 1}`), corrections: [] });
  // The Remove button's name for entry `n`, how the list reads with entries left out, and the
  // control an emptied list hands the focus to. Words show newest first.
  const LISTS = [
    {
      name: 'snippets',
      panel: 'snippets',
      read: 'get_snippets',
      command: 'delete_snippet',
      label: (n) => `Remove snippet s${n}`,
      stored: (kept) => kept.map((n) => ({ trigger: `s${n}`, expansion: 'x' })),
      all: snippets(3),
      empty: 'snippet-trigger-input',
    },
    {
      name: 'templates',
      panel: 'templates',
      read: 'get_templates',
      command: 'delete_template',
      label: (n) => `Remove template t${n}`,
      stored: (kept) => kept.map((n) => ({ name: `t${n}`, body: 'x' })),
      all: templates(3),
      empty: 'templates-tab-mine',
    },
    {
      name: 'custom words',
      panel: 'vocabulary',
      read: 'get_vocabulary',
      command: 'remove_vocab_word',
      label: (n) => `Remove custom word w${n}`,
      stored: (kept) => ({
        words: kept
          .slice()
          .reverse()
          .map((n) => `w${n}`),
        corrections: [],
      }),
      all: words(3),
      empty: 'vocabulary-word-input',
    },
  ];
  // [entry removed, entries shown after it in display order, where the focus goes]
  const STEPS = [
    [2, [1, 3], 3],
    [3, [1], 1],
    [1, [], null],
  ];
  for (const list of LISTS) {
    test(`${list.name}: to the next row, the one before when it was the last, then to the add form`, async () => {
      const page = await openPanel(env, list.panel, { [list.read]: ok(list.all), [list.command]: ok(null) });
      for (const [removed, kept, next] of STEPS) {
        await answer(page, { [list.read]: ok(list.stored(kept)) });
        await page.locator(`[aria-label="${list.label(removed)}"]`).focus();
        await page.keyboard.press('Enter');
        await settleAnswers(page);
        assert.equal(await focusedId(page), next === null ? list.empty : list.label(next), `after removing ${removed}`);
      }
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('a removal that fails keeps the focus on its button', async () => {
    const page = await openPanel(env, 'snippets', {
      get_snippets: ok(snippets(3)),
      delete_snippet: { ok: false, error: 'disk full' },
    });
    await page.locator('[aria-label="Remove snippet s2"]').focus();
    await page.keyboard.press('Enter');
    await settleAnswers(page);
    assert.equal(await focusedId(page), 'Remove snippet s2');
  });
});

describe('Enter in a field presses its button', () => {
  test('Enter in the API key field saves the key; Enter in the word field adds the word', async () => {
    const page = await openPanel(env, 'ai', { save_api_key: ok(null), add_vocab_word: ok(null) });
    await page.locator('#api-key-input').fill('gsk_typed');
    await page.locator('#api-key-input').press('Enter');
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'save_api_key')).map((c) => c.args),
      [{ provider: 'groq', key: 'gsk_typed' }],
    );
    await page.locator('[data-panel="vocabulary"]').click();
    await page.locator('#vocabulary-word-input').fill('Brindlex');
    await page.locator('#vocabulary-word-input').press('Enter');
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'add_vocab_word')).map((c) => c.args),
      [{ word: 'Brindlex' }],
    );
    assert.equal(await focusedId(page), 'vocabulary-word-input');
  });
});

describe('tabs and radio groups', () => {
  // What Tab reaches from `from`, up to `count` stops.
  async function tabStops(page, from, count) {
    await page.locator(from).focus();
    const stops = [];
    for (let i = 0; i < count; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await focusedId(page));
    }
    return stops;
  }
  const chosenTab = (page, list) =>
    page
      .locator(`#${list} [role="tab"]`)
      .evaluateAll((tabs) => tabs.filter((t) => t.getAttribute('aria-selected') === 'true').map((t) => t.id));

  test('each subtab list is one Tab stop; arrows, Home and End choose a tab and show its panel', async () => {
    const page = await openPanel(env, 'templates', {
      get_templates: ok([{ name: 't1', body: 'x' }]),
      fetch_library_catalog: ok([]),
    });
    assert.deepEqual(await tabStops(page, '#active-template-select-settings', 2), [
      'templates-tab-mine',
      'templates-list',
    ]);
    // [key, tab chosen and focused, subpanel shown]
    const KEYS = [
      ['ArrowRight', 'templates-tab-library', 'sub-templates-library'],
      ['ArrowRight', 'templates-tab-new', 'sub-templates-new'],
      ['ArrowRight', 'templates-tab-mine', 'sub-templates-mine'],
      ['ArrowLeft', 'templates-tab-new', 'sub-templates-new'],
      ['Home', 'templates-tab-mine', 'sub-templates-mine'],
      ['End', 'templates-tab-new', 'sub-templates-new'],
    ];
    await page.locator('#templates-tab-mine').focus();
    for (const [key, tab, sub] of KEYS) {
      await page.keyboard.press(key);
      assert.deepEqual([await focusedId(page), await chosenTab(page, 'templates-subtabs')], [tab, [tab]], key);
      const shown = await page.locator('#panel-templates .subpanel.is-on').evaluateAll((s) => s.map((e) => e.id));
      assert.deepEqual(shown, [sub], key);
    }
    // Tab from the chosen tab goes into its panel, Shift+Tab back to the chosen tab only.
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'template-name-input');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'templates-tab-new');

    await page.locator('[data-panel="vocabulary"]').click();
    await page.locator('#vocab-tab-words').focus();
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await chosenTab(page, 'vocab-subtabs'), ['vocab-tab-corrections']);
    assert.equal(await page.locator('#sub-vocab-corrections').evaluate((e) => e.classList.contains('is-on')), true);
  });

  test('each segmented control is one Tab stop, the chosen segment; arrows, Home and End choose and store a mode', async () => {
    const page = await openPanel(env, 'home', { set_cleanup_mode: ok(null), set_groq_stt_mode: ok(null) });
    const segments = (group) =>
      page
        .locator(`#${group} .segment`)
        .evaluateAll((all) =>
          all.map((s) => [s.dataset.mode, s.getAttribute('role'), s.getAttribute('aria-checked'), s.tabIndex]),
        );
    assert.deepEqual(await segments('cleanup-toggle'), [
      ['exact', 'radio', 'false', -1],
      ['polished', 'radio', 'true', 0],
      ['professional', 'radio', 'false', -1],
    ]);
    assert.equal(await page.locator('#cleanup-toggle').getAttribute('role'), 'radiogroup');
    // Back from the next control: the chosen segment, then out of the group.
    await page.locator('#active-template-select').focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.mode), 'polished');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#cleanup-toggle') === null), true);
    await page.locator('#cleanup-toggle .segment[data-mode="polished"]').focus();
    // [key, mode chosen and focused]
    const KEYS = [
      ['ArrowRight', 'professional'],
      ['ArrowRight', 'exact'],
      ['ArrowLeft', 'professional'],
      ['ArrowUp', 'polished'],
      ['ArrowDown', 'professional'],
      ['Home', 'exact'],
      ['End', 'professional'],
    ];
    for (const [key, mode] of KEYS) {
      await page.keyboard.press(key);
      await settleAnswers(page);
      const state = await page.evaluate(() => [
        document.activeElement.dataset.mode,
        document.querySelector('#cleanup-toggle [aria-checked="true"]').dataset.mode,
      ]);
      assert.deepEqual(state, [mode, mode], key);
    }
    assert.deepEqual(
      (await calls(page, 'set_cleanup_mode')).map((c) => c.args.mode),
      KEYS.map(([, mode]) => mode),
    );

    await page.locator('[data-panel="ai"]').click();
    await page.locator('#groq-engine-toggle .segment[data-mode="accurate"]').focus();
    await page.keyboard.press('ArrowLeft');
    await settleAnswers(page);
    assert.deepEqual(await segments('groq-engine-toggle'), [
      ['fastest', 'radio', 'true', 0],
      ['accurate', 'radio', 'false', -1],
    ]);
    assert.deepEqual(
      (await calls(page, 'set_groq_stt_mode')).map((c) => c.args),
      [{ mode: 'fastest' }],
    );
  });
});
