// What assistive technology gets from the main window: the names of its controls, what is
// announced when a list changes, and the keyboard focus ring of the list boxes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useBrowser } from './lib/harness.mjs';
import { contrast, ok, openPanel } from './lib/panel_steps.mjs';

const env = useBrowser();

const LISTS = ['templates-list', 'snippets-list', 'vocabulary-words-list', 'corrections-list'];
const WORDS = Array.from({ length: 300 }, (_, i) => `word ${i}`);
const CORRECTIONS = [{ from: 'bring lex', to: 'Brindlex' }];
const FILLED = {
  get_vocabulary: ok({ words: WORDS, corrections: CORRECTIONS }),
  vocabulary_reach: ok({ saved: WORDS.length, heard: WORDS.length, provider: 'groq' }),
};

describe('names', () => {
  // [panel, subtab to open first, role, accessible name, element id]
  const NAMED = [
    ['home', null, 'button', 'Change', 'hotkey-change'],
    ['home', null, 'group', 'Dictation shortcut', 'hotkey-setting'],
    ['vocabulary', null, 'list', 'Custom words', 'vocabulary-words-list'],
    ['vocabulary', '#vocab-tab-corrections', 'list', 'Auto-corrections', 'corrections-list'],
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

  test('the segments of both segmented controls say which one is chosen', async () => {
    const page = await openPanel(env, 'ai', { get_cleanup_mode: ok('polished'), get_groq_stt_mode: ok('fastest') });
    const pressed = await page.evaluate(() =>
      [...document.querySelectorAll('.segmented .segment')].map((e) => `${e.dataset.mode}=${e.getAttribute('aria-checked')}`),
    );
    assert.deepEqual(pressed, ['exact=false', 'polished=true', 'professional=false', 'fastest=true', 'accurate=false']);
    await page.context().close();
  });
});

describe('announcements', () => {
  // For each list: the live region it lies in (none is wanted), the role of the notice it shows in
  // place of rows, and how many rows it holds.
  const lists = (page) =>
    page.evaluate((ids) => ids.map((id) => {
      const element = document.getElementById(id);
      const region = element.closest('[aria-live], [role="status"], [role="alert"], [role="log"]');
      const notice = element.querySelector('.snippets-empty');
      return [id, region ? region.id || region.className : null, notice ? notice.getAttribute('role') : null, element.querySelectorAll('.snippet-item').length];
    }), LISTS);

  test('no list is a live region; the notice a list shows in place of rows is a status line', async () => {
    const empty = await openPanel(env, 'vocabulary');
    assert.deepEqual(await lists(empty), LISTS.map((id) => [id, null, 'status', 0]));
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
    assert.ok(contrast(ring.ring[2], ring.page) >= 3, `the ring on the page: ${contrast(ring.ring[2], ring.page).toFixed(2)}:1`);
    await page.context().close();
  });
});
