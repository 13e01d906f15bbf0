// Hostile and odd text through every text path of the AI & API, Snippets and Vocabulary panels:
// each shows it as text, character for character, and runs nothing.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useBrowser } from './lib/harness.mjs';
import {
  HOSTILE_TEXTS,
  answer,
  callModule,
  calls,
  no,
  noMarkupRan,
  ok,
  openPanel,
  settingsError,
  settleAnswers,
  text,
} from './lib/panel_steps.mjs';

const env = useBrowser();

const attr = (page, selector, name) =>
  page
    .locator(selector)
    .first()
    .evaluate((e, n) => e.getAttribute(n), name);

describe('hostile text in the three panels', () => {
  for (const hostile of HOSTILE_TEXTS) {
    test(JSON.stringify(hostile), async () => {
      const page = await openPanel(env, 'vocabulary', {
        get_snippets: ok([{ trigger: hostile, expansion: hostile }]),
        get_vocabulary: ok({ words: [hostile], corrections: [{ from: hostile, to: hostile }] }),
        vocabulary_reach: ok({ saved: hostile, heard: hostile, provider: hostile }),
        api_key_status: ok({
          active: hostile,
          groq_set: true,
          groq_masked: hostile,
          openai_set: hostile,
          openai_masked: hostile,
        }),
        get_api_health: ok({ summary: hostile, banner: hostile }),
        add_vocab_words: ok({ added: 1, duplicates: hostile, skipped: 0, saved_total: hostile, heard_total: 1 }),
      });
      const seen = {
        snippetTrigger: await text(page, '#snippets-list .snippet-trigger'),
        snippetExpansion: await attr(page, '#snippets-list .snippet-expansion', 'title'),
        snippetRemove: await attr(page, '#snippets-list .snippet-remove-button', 'aria-label'),
        word: await text(page, '#vocabulary-words-list .vocabulary-word'),
        wordRemove: await attr(page, '#vocabulary-words-list .vocabulary-remove-button', 'aria-label'),
        correction: await text(page, '#corrections-list .vocabulary-correction'),
        correctionRemove: await attr(page, '#corrections-list .vocabulary-remove-button', 'aria-label'),
        reach: await text(page, '#vocabulary-reach'),
        keyStatus: await text(page, '#key-status'),
        healthNote: await text(page, '#api-health-note'),
        banner: await text(page, '#api-banner-text'),
      };
      assert.deepEqual(seen, {
        snippetTrigger: hostile,
        snippetExpansion: hostile,
        snippetRemove: `Remove snippet ${hostile}`,
        word: hostile,
        wordRemove: `Remove custom word ${hostile}`,
        correction: `${hostile} -> ${hostile}`,
        correctionRemove: `Remove auto-correction ${hostile}`,
        reach: '',
        keyStatus: `Groq: key saved ✓ (${hostile})`,
        healthNote: hostile,
        banner: hostile,
      });

      // The search text comes back in the no-match notice, trimmed.
      await page.fill('#vocabulary-search-input', `${hostile} nowhere`);
      await settleAnswers(page);
      assert.equal(
        await text(page, '#vocabulary-words-list'),
        `No matches for \u201c${`${hostile} nowhere`.trim()}\u201d.`,
      );

      // Pasted pieces come back in the summary; a file's content goes out unchanged.
      await page.fill('#vocabulary-bulk-input', hostile.replace(/[\n\r,;\t]/g, ' '));
      await page.click('#add-vocab-words-button');
      await settleAnswers(page);
      const piece = hostile
        .replace(/[\n\r,;\t]/g, ' ')
        .trim()
        .replace(/^"/, '')
        .replace(/"$/, '')
        .trim();
      assert.equal(await text(page, '#vocabulary-import-message'), `Added 1: ${piece}.`);
      await page.setInputFiles('#vocabulary-file-input', {
        name: `${hostile.slice(0, 20)}.txt`,
        mimeType: 'text/plain',
        buffer: Buffer.from(hostile),
      });
      await settleAnswers(page);
      const sent = await page.evaluate(() =>
        window.__bridgeCalls.filter((c) => c.cmd === 'add_vocab_words').map((c) => c.args.text),
      );
      assert.equal(sent.at(-1), hostile);

      // A command's own failure text is shown unchanged.
      await answer(page, { add_vocab_word: no(hostile), save_snippet: no(hostile), save_api_key: no(hostile) });
      await page.fill('#vocabulary-word-input', 'w');
      await page.click('#add-vocab-word-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), hostile);
      await page.click('[data-panel="snippets"]');
      await page.fill('#snippet-trigger-input', 't');
      await page.fill('#snippet-expansion-input', 'e');
      await page.click('#add-snippet-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), hostile);
      await page.click('[data-panel="ai"]');
      await page.fill('#api-key-input', hostile);
      await page.click('#save-key-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), hostile);

      // A dismissed hostile banner is stored and compared as text.
      await page.click('#api-banner-dismiss');
      assert.equal(await page.evaluate(() => localStorage.getItem('brindlex-api-banner-dismissed')), hostile);
      await callModule(page, 'ai_panel.js', 'refreshApiHealth');
      assert.equal(await page.locator('#api-banner').evaluate((e) => e.hidden), true);

      assert.ok(await noMarkupRan(page), 'nothing was read as markup or run');
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
});

// Typed or pasted bodies are held to the bound of a chosen file (1 MB in UTF-8), with a message of
// the same form: the action's fallback sentence, then what is too large.
describe('typed and pasted bodies over 1 MB', () => {
  const MB = 1024 * 1024;
  const FORMS = [
    {
      form: 'snippet expansion',
      panel: 'snippets',
      fill: { '#snippet-trigger-input': 'big' },
      body: '#snippet-expansion-input',
      button: '#add-snippet-button',
      cmd: 'save_snippet',
      refused: 'Brindlex could not save that snippet. The expansion is larger than 1 MB.',
    },
    {
      form: 'template body',
      panel: 'templates',
      tab: '#templates-tab-new',
      fill: { '#template-name-input': 'Big' },
      body: '#template-body-input',
      button: '#add-template-button',
      cmd: 'save_template',
      refused: 'Brindlex could not save that template. The template body is larger than 1 MB.',
    },
    {
      form: 'vocabulary list',
      panel: 'vocabulary',
      fill: {},
      body: '#vocabulary-bulk-input',
      button: '#add-vocab-words-button',
      cmd: 'add_vocab_words',
      refused: 'Brindlex could not import those custom words. The pasted list is larger than 1 MB.',
    },
  ];
  const BODIES = [
    { name: 'exactly 1 MB', make: () => 'a'.repeat(MB - 1) + 'z', sent: true },
    { name: 'one byte over', make: () => 'a'.repeat(MB) + 'z', sent: false },
    { name: 'under 1 MB of characters, over it in UTF-8', make: () => 'ü'.repeat(MB / 2 + 1), sent: false },
  ];
  for (const form of FORMS) {
    for (const body of BODIES) {
      test(`${form.form}: ${body.name}`, async () => {
        const page = await openPanel(
          env,
          form.panel,
          {
            [form.cmd]: ok(form.cmd === 'add_vocab_words' ? { added: 1 } : null),
          },
          { clock: true },
        );
        if (form.tab) await page.click(form.tab);
        for (const [id, value] of Object.entries(form.fill)) await page.fill(id, value);
        const typed = body.make();
        await page.locator(form.body).evaluate((e, value) => (e.value = value), typed);
        await page.click(form.button);
        await settleAnswers(page);
        assert.equal((await calls(page, form.cmd)).length, body.sent ? 1 : 0);
        assert.equal(await settingsError(page), body.sent ? null : form.refused);
        if (!body.sent) assert.equal((await page.inputValue(form.body)).length, typed.length, 'the typed text stays');
        await page.context().close();
      });
    }
  }
});
