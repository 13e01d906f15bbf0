// The Snippets panel against the stand-in bridge: the list as stored, the add form's checks,
// add / replace / remove and their failures.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useBrowser } from './lib/harness.mjs';
import {
  answer,
  callModule,
  calls,
  clearCalls,
  disabled,
  holdAnswer,
  no,
  ok,
  openPanel,
  release,
  settingsError,
  settleAnswers,
  text,
} from './lib/panel_steps.mjs';

const EMPTY = 'No snippets yet — add one below.';
const SNIPPETS = [
  { trigger: 'sign off', expansion: 'Best regards,\nAda\r\nLovelace Ltd' },
  { trigger: ' Review ', expansion: 'Please review.' },
  { trigger: 42, expansion: null },
  { expansion: 'no trigger at all' },
];

const env = useBrowser();

const openSnippets = (answers = {}) =>
  openPanel(env, 'snippets', {
    get_snippets: ok(SNIPPETS),
    save_snippet: ok(null),
    delete_snippet: ok(null),
    ...answers,
  });
const rows = (page) =>
  page.locator('#snippets-list .snippet-item').evaluateAll((items) =>
    items.map((row) => ({
      trigger: row.querySelector('.snippet-trigger').textContent,
      expansion: row.querySelector('.snippet-expansion').textContent,
      title: row.querySelector('.snippet-expansion').title,
      label: row.querySelector('.snippet-remove-button').getAttribute('aria-label'),
    })),
  );
const refreshSnippets = (page) => callModule(page, 'snippets_panel.js', 'refreshSnippets');

describe('snippet list', () => {
  test('every stored snippet gets a row, in stored order, its expansion on one line and whole in the tooltip', async () => {
    const page = await openSnippets();
    assert.deepEqual(await rows(page), [
      {
        trigger: 'sign off',
        expansion: 'Best regards, Ada Lovelace Ltd',
        title: 'Best regards,\nAda\r\nLovelace Ltd',
        label: 'Remove snippet sign off',
      },
      { trigger: ' Review ', expansion: 'Please review.', title: 'Please review.', label: 'Remove snippet  Review ' },
      { trigger: '', expansion: '', title: '', label: 'Remove snippet ' },
      { trigger: '', expansion: 'no trigger at all', title: 'no trigger at all', label: 'Remove snippet ' },
    ]);
    await page.context().close();
  });

  // A failed read never shows the empty line: the snippets may all still be there.
  const UNREADABLE =
    'Could not read snippets: unexpected end of inputsnippets.json in the Brindlex data folder was left as it is. ' +
    'Adding snippets is refused until that file is mended or moved away.';
  const loads = [
    { name: 'an empty list', answer: ok([]), error: null, shown: EMPTY },
    { name: 'an answer that is no list', answer: ok({ trigger: 'x', expansion: 'y' }), error: null, shown: EMPTY },
    {
      name: 'a failure with its own text',
      answer: no('Could not read snippets: unexpected end of input'),
      error: 'Could not read snippets: unexpected end of input',
      shown: UNREADABLE,
    },
    {
      name: 'a failure without text',
      answer: no(''),
      error: 'Brindlex could not load your snippets.',
      shown: 'Brindlex could not load your snippets.',
    },
  ];
  for (const row of loads) {
    test(`${row.name} shows ${row.shown === EMPTY ? 'the empty line' : 'the failure in place of the list'}`, async () => {
      const page = await openSnippets({ get_snippets: row.answer });
      assert.equal(await text(page, '#snippets-list'), row.shown);
      await refreshSnippets(page); // the panel switch cleared the error line
      assert.equal(await text(page, '#snippets-list'), row.shown);
      assert.equal(await settingsError(page), row.error);
      await page.context().close();
    });
  }
});

describe('adding a snippet', () => {
  const checks = [
    { trigger: '', expansion: 'text' },
    { trigger: 'review', expansion: '' },
    { trigger: '  \t ', expansion: 'text' },
    { trigger: 'review', expansion: ' \n  \n ' },
  ];
  for (const row of checks) {
    test(`the form check refuses ${JSON.stringify(row)} and sends nothing`, async () => {
      const page = await openSnippets();
      await page.fill('#snippet-trigger-input', row.trigger);
      await page.fill('#snippet-expansion-input', row.expansion);
      await page.click('#add-snippet-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), 'Enter both a snippet trigger and expansion.');
      assert.equal((await calls(page, 'save_snippet')).length, 0);
      await page.context().close();
    });
  }

  test('sends both texts trimmed (inner line breaks kept), waits with the button off, then empties the form and reloads', async () => {
    const page = await openSnippets();
    await page.fill('#snippet-trigger-input', '  Sign Off ');
    await page.fill('#snippet-expansion-input', '\n  Kind regards,\nAda  \n');
    await holdAnswer(page, 'save_snippet');
    await clearCalls(page);
    await page.click('#add-snippet-button');
    assert.equal(await disabled(page, '#add-snippet-button'), true);
    // Adding under an existing trigger replaces that snippet in place (native code).
    await answer(page, { get_snippets: ok([{ trigger: 'Sign Off', expansion: 'Kind regards,\nAda' }, SNIPPETS[1]]) });
    await release(page, 'save_snippet', ok(null));
    assert.deepEqual(
      (await calls(page, 'save_snippet')).map((c) => c.args),
      [{ trigger: 'Sign Off', expansion: 'Kind regards,\nAda' }],
    );
    assert.equal((await calls(page, 'get_snippets')).length, 1);
    assert.equal(await disabled(page, '#add-snippet-button'), false);
    assert.deepEqual(
      [await page.inputValue('#snippet-trigger-input'), await page.inputValue('#snippet-expansion-input')],
      ['', ''],
    );
    assert.deepEqual(
      (await rows(page)).map((r) => r.trigger),
      ['Sign Off', ' Review '],
    );
    await page.context().close();
  });

  const failures = [
    { answer: no('Could not save snippets: disk full'), shown: 'Could not save snippets: disk full' },
    { answer: no(''), shown: 'Brindlex could not save that snippet.' },
  ];
  for (const row of failures) {
    test(`a failed save keeps the form, shows "${row.shown}" and the list as stored`, async () => {
      const page = await openSnippets({ save_snippet: row.answer });
      await page.fill('#snippet-trigger-input', 'new');
      await page.fill('#snippet-expansion-input', 'text');
      await clearCalls(page);
      await page.click('#add-snippet-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), row.shown);
      assert.deepEqual(
        [await page.inputValue('#snippet-trigger-input'), await page.inputValue('#snippet-expansion-input')],
        ['new', 'text'],
      );
      assert.equal((await calls(page, 'get_snippets')).length, 1, 'the list is read again, not guessed');
      assert.equal((await rows(page)).length, SNIPPETS.length);
      assert.equal(await disabled(page, '#add-snippet-button'), false);
      await page.context().close();
    });
  }
});

describe('removing a snippet', () => {
  test('sends the trigger as listed, with its button off until the answer, then reloads', async () => {
    const page = await openSnippets();
    await holdAnswer(page, 'delete_snippet');
    const remove = page.locator('#snippets-list .snippet-remove-button').nth(1);
    await remove.click();
    assert.equal(await remove.evaluate((b) => b.disabled || b.getAttribute('aria-disabled') === 'true'), true);
    await answer(page, { get_snippets: ok([SNIPPETS[0]]) });
    await release(page, 'delete_snippet', ok(null));
    assert.deepEqual(
      (await calls(page, 'delete_snippet')).map((c) => c.args),
      [{ trigger: ' Review ' }],
    );
    assert.deepEqual(
      (await rows(page)).map((r) => r.trigger),
      ['sign off'],
    );
    await page.context().close();
  });

  test('a failed removal keeps the row, its button on again, and shows the message', async () => {
    const page = await openSnippets({ delete_snippet: no('') });
    await page.locator('#snippets-list .snippet-remove-button').first().click();
    await settleAnswers(page);
    assert.equal(await settingsError(page), 'Brindlex could not remove that snippet.');
    assert.equal((await rows(page)).length, SNIPPETS.length);
    assert.equal(
      await page
        .locator('#snippets-list .snippet-remove-button')
        .first()
        .evaluate((b) => b.disabled || b.getAttribute('aria-disabled') === 'true'),
      false,
    );
    await page.context().close();
  });
});
