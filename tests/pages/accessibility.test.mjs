// What assistive technology gets from the main window: the names of its controls, what is
// announced when a list changes, and the keyboard focus ring of the list boxes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { emit, useBrowser } from './lib/harness.mjs';
import { textContrasts } from './lib/contrast_scan.mjs';
import { contrast, ok, openMain, openPanel, settleAnswers } from './lib/panel_steps.mjs';

const env = useBrowser();

const LISTS = ['templates-list', 'snippets-list', 'vocabulary-words-list', 'corrections-list'];
const WORDS = Array.from({ length: 300 }, (_, i) => `word ${i}`);
const CORRECTIONS = [{ from: 'bring lex', to: 'Brindlex' }];
const LONG_BODY = `${'A first line that runs on far longer than any row is wide, '.repeat(4)}\nsecond\nthird`;
const FILLED = {
  get_vocabulary: ok({ words: WORDS, corrections: CORRECTIONS }),
  vocabulary_reach: ok({ saved: WORDS.length, heard: WORDS.length, provider: 'groq' }),
  get_snippets: ok([{ trigger: 'sig', expansion: 'Kind regards' }]),
  get_templates: ok([{ name: 'Clinic letter', body: LONG_BODY }]),
};

describe('names', () => {
  // [panel, subtab to open first, role, accessible name, element id]
  const NAMED = [
    ['home', null, 'button', 'Change', 'hotkey-change'],
    ['home', null, 'group', 'Dictation shortcut', 'hotkey-setting'],
    ['vocabulary', null, 'list', 'Custom words', 'vocabulary-words-list'],
    ['vocabulary', '#vocab-tab-corrections', 'list', 'Auto-corrections', 'corrections-list'],
    ['snippets', null, 'list', 'Snippets', 'snippets-list'],
    ['templates', null, 'list', 'My templates', 'templates-list'],
    ['templates', null, 'tab', 'New template', 'templates-tab-new'],
    ['home', null, 'radiogroup', 'Cleanup mode', 'cleanup-toggle'],
    ['home', null, 'radio', 'Polished', ''],
    // The navigation's symbols are not read out.
    ['home', null, 'button', 'Home', ''],
    ['home', null, 'button', 'Templates', ''],
    ['home', null, 'button', 'Snippets', ''],
    ['home', null, 'button', 'Vocabulary', ''],
    ['home', null, 'button', 'AI & API', ''],
    ['home', null, 'button', 'Backup', ''],
  ];
  test('each control is named for what it is', async () => {
    const page = await openPanel(env, 'home', FILLED);
    for (const [panel, subtab, role, name, id] of NAMED) {
      await page.locator(`[data-panel="${panel}"]`).click();
      if (subtab) await page.locator(subtab).click();
      const found = page.getByRole(role, { name, exact: true });
      assert.deepEqual(await found.evaluateAll((all) => all.map((e) => e.id)), [id], `the ${role} named "${name}"`);
    }
    await page.context().close();
  });

  test('an empty list is a notice, not a list box: no unnamed Tab stop', async () => {
    const page = await openPanel(env, 'templates');
    const box = await page
      .locator('#templates-list')
      .evaluate((e) => ({ role: e.getAttribute('role'), tabIndex: e.tabIndex, notice: e.textContent }));
    assert.deepEqual(box, { role: null, tabIndex: -1, notice: 'No templates yet — choose New template above.' });
    await page.locator('#templates-tab-mine').focus();
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'templates-list');
    await page.context().close();
  });

  test('the segments of both segmented controls say which one is chosen', async () => {
    const page = await openPanel(env, 'ai', { get_cleanup_mode: ok('polished'), get_groq_stt_mode: ok('fastest') });
    const pressed = await page.evaluate(() =>
      [...document.querySelectorAll('.segmented .segment')].map(
        (e) => `${e.dataset.mode}=${e.getAttribute('aria-checked')}`,
      ),
    );
    assert.deepEqual(pressed, ['exact=false', 'polished=true', 'professional=false', 'fastest=true', 'accurate=false']);
    await page.context().close();
  });
});

describe('announcements', () => {
  // For each list: the live region it lies in (none is wanted), the role of the notice it shows in
  // place of rows, and how many rows it holds.
  const lists = (page) =>
    page.evaluate(
      (ids) =>
        ids.map((id) => {
          const element = document.getElementById(id);
          const region = element.closest('[aria-live], [role="status"], [role="alert"], [role="log"]');
          const notice = element.querySelector('.snippets-empty');
          return [
            id,
            region ? region.id || region.className : null,
            notice ? notice.getAttribute('role') : null,
            element.querySelectorAll('.snippet-item').length,
          ];
        }),
      LISTS,
    );

  test('no list is a live region; the notice a list shows in place of rows is a status line', async () => {
    const empty = await openPanel(env, 'vocabulary');
    assert.deepEqual(
      await lists(empty),
      LISTS.map((id) => [id, null, 'status', 0]),
    );
    await empty.context().close();

    const filled = await openPanel(env, 'vocabulary', FILLED);
    const [, , words, corrections] = await lists(filled);
    assert.equal(words[1], null, 'the word list lies in no live region');
    assert.ok(words[3] > 0 && words[2] === null, `the word list shows rows: ${words}`);
    assert.equal(corrections[1], null, 'the correction list lies in no live region');
    // The reach line still reports the count.
    assert.equal(await filled.locator('#vocabulary-reach').getAttribute('role'), 'status');
    await filled.context().close();
  });
});

describe('keyboard focus', () => {
  test("a list box reached with Tab shows the page's own focus ring, readable on the page", async () => {
    const page = await openPanel(env, 'vocabulary', FILLED);
    await page.locator('#vocabulary-sort-select').focus();
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const focused = document.activeElement;
      const style = getComputedStyle(focused);
      return {
        id: focused.id,
        ring: [style.outlineStyle, style.outlineWidth, style.outlineColor],
        page: getComputedStyle(document.querySelector('.workspace')).backgroundColor,
      };
    });
    assert.equal(ring.id, 'vocabulary-words-list');
    assert.deepEqual(ring.ring, ['solid', '3px', 'rgb(121, 185, 255)']);
    assert.ok(
      contrast(ring.ring[2], ring.page) >= 3,
      `the ring on the page: ${contrast(ring.ring[2], ring.page).toFixed(2)}:1`,
    );
    await page.context().close();
  });
});

describe('looks', () => {
  const PANELS = [
    ['home', []],
    ['templates', ['#templates-tab-mine', '#templates-tab-library', '#templates-tab-new']],
    ['snippets', []],
    ['vocabulary', ['#vocab-tab-words', '#vocab-tab-corrections']],
    ['ai', []],
    ['backup', []],
  ];

  test('every text shown, placeholders and the Stop label too, stands at 4.5:1 on its ground (3:1 when large)', async () => {
    const page = await openMain(
      env,
      {
        ...FILLED,
        get_api_health: ok({
          summary: 'Groq answered slowly.',
          banner: 'OpenAI keeps failing; Groq takes over for now.',
        }),
        fetch_library_catalog: ok([
          { title: 'Doctors', blurb: 'For clinics', templates: [{ name: 'Referral', file: 'r.md' }] },
        ]),
        start_recording: ok(null),
      },
      { reducedMotion: 'reduce' },
    );
    // Started from the keyboard: the pointer does not hover it.
    await page.locator('#record-button').press('Space');
    await emit(page, 'snippet-near-miss', { heard: 'sick', trigger: 'sig' });
    await page.clock.runFor(4001); // the version line
    await settleAnswers(page);
    assert.equal(await page.locator('#app-version').textContent(), 'Brindlex v0.4.7');
    assert.equal(await page.locator('#record-button').textContent(), 'Stop');
    const low = [];
    let read = 0;
    for (const [panel, subtabs] of PANELS) {
      await page.locator(`[data-panel="${panel}"]`).click();
      for (const subtab of subtabs.length > 0 ? subtabs : [null]) {
        if (subtab) await page.locator(subtab).click();
        await settleAnswers(page);
        for (const text of await page.evaluate(textContrasts, '.app-shell')) {
          read += 1;
          if (text.ratio < (text.large ? 3 : 4.5))
            low.push(`${panel}: "${text.text}" (${text.id || text.className}) ${text.ratio.toFixed(2)}:1`);
        }
      }
    }
    assert.ok(read > 100, `${read} texts read`);
    assert.deepEqual([...new Set(low)], []);
    await page.context().close();
  });

  test('the Stop button stands at 3:1 on the page around it', async () => {
    const page = await openMain(env, { start_recording: ok(null) }, { reducedMotion: 'reduce' });
    await page.locator('#record-button').press('Space');
    await settleAnswers(page);
    // The ground at its brightest: the page's glow over its colour.
    const [button, ground, glow] = await page.evaluate(() => {
      const b = getComputedStyle(document.getElementById('record-button'));
      const w = getComputedStyle(document.querySelector('.workspace'));
      return [b.backgroundColor, w.backgroundColor, w.backgroundImage.match(/rgba?\([^)]+\)/)[0]];
    });
    const [r, g, b, a] = glow.match(/[\d.]+/g).map(Number);
    const [R, G, B] = ground.match(/\d+/g).map(Number);
    const lit = `rgb(${[r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)].map(Math.round).join(', ')})`;
    for (const under of [ground, lit])
      assert.ok(contrast(button, under) >= 3, `${button} on ${under}: ${contrast(button, under).toFixed(2)}:1`);
    await page.context().close();
  });

  test('a long template body ends its last line shown with an ellipsis; the provider banner keeps to the panel column', async () => {
    const page = await openMain(env, {
      ...FILLED,
      get_api_health: ok({ summary: '', banner: 'OpenAI keeps failing; Groq takes over.' }),
    });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.locator('[data-panel="templates"]').click();
    const preview = await page.locator('#templates-list .template-body-preview').evaluate((e) => {
      const s = getComputedStyle(e);
      return {
        clamp: s.webkitLineClamp,
        lines: Math.round(e.clientHeight / Number.parseFloat(s.lineHeight)),
        overflows: e.scrollHeight > e.clientHeight,
      };
    });
    assert.deepEqual(preview, { clamp: '2', lines: 2, overflows: true });
    for (const width of [1400, 900, 640]) {
      await page.setViewportSize({ width, height: 900 });
      const [banner, panel] = await page.evaluate(() =>
        ['api-banner', 'panel-templates'].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return [Math.round(r.left), Math.round(r.right)];
        }),
      );
      assert.deepEqual(banner, panel, `the banner and the panel at ${width} px`);
    }
    await page.context().close();
  });
});
