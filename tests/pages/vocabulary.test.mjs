// The Vocabulary panel against the stand-in bridge: both lists with search and sort, the reach
// line, the add forms, bulk adds from pasted text and files with their summary, Remove, failures.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useBrowser } from './lib/harness.mjs';
import {
  answer,
  assertReachableInOrder,
  callModule,
  calls,
  clearCalls,
  disabled,
  hidden,
  holdAnswer,
  listLayout,
  no,
  ok,
  openPanel,
  release,
  settingsError,
  settleAnswers,
  text,
} from './lib/panel_steps.mjs';

const WORDS_EMPTY = 'No custom words yet — add one below.';
const CORRECTIONS_EMPTY = 'No auto-corrections yet — add one below.';
// Stored order is the order of adding.
const WORDS = ['item 10', 'apple', 'Éclair', 'item 2', 'Apple', 'eclair', 'Zed'];
const CORRECTIONS = [
  { from: 'bring lex', to: 'Brindlex' },
  { from: 'Ada', to: 'ADA' },
  { from: 'chat g p t', to: 'ChatGPT' },
];
const REACH = { saved: 7, heard: 7, provider: 'groq' };
const BASE = {
  get_vocabulary: ok({ words: WORDS, corrections: CORRECTIONS }),
  vocabulary_reach: ok(REACH),
  add_vocab_word: ok(null),
  add_vocab_words: ok({ added: 2, duplicates: 0, skipped: 0, saved_total: 9, heard_total: 9 }),
  remove_vocab_word: ok(null),
  add_correction: ok(null),
  remove_correction: ok(null),
};

const env = useBrowser();

const openVocabulary = (answers = {}, options = {}) => openPanel(env, 'vocabulary', { ...BASE, ...answers }, options);
const listTexts = (page, id) =>
  page.locator(`#${id} > *`).evaluateAll((items) => items.map((e) => e.textContent.replace(/Remove$/, '')));
const words = (page) => listTexts(page, 'vocabulary-words-list');
const corrections = (page) => listTexts(page, 'corrections-list');
const callPanel = (page, name, ...args) => callModule(page, 'vocabulary_panel.js', name, ...args);
const reachLine = async (page) => ((await hidden(page, '#vocabulary-reach')) ? null : text(page, '#vocabulary-reach'));
const importMessage = async (page) =>
  (await hidden(page, '#vocabulary-import-message')) ? null : text(page, '#vocabulary-import-message');
async function search(page, id, query) {
  await page.fill(`#${id}`, query);
  await settleAnswers(page);
}

describe('lists, search and sort', () => {
  test('words and corrections are listed newest first, as text, with their Remove names', async () => {
    const page = await openVocabulary();
    assert.deepEqual(await words(page), [...WORDS].reverse());
    assert.deepEqual(await corrections(page), ['chat g p t -> ChatGPT', 'Ada -> ADA', 'bring lex -> Brindlex']);
    const labels = await page
      .locator('#corrections-list .vocabulary-remove-button')
      .evaluateAll((b) => b.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(labels, [
      'Remove auto-correction chat g p t',
      'Remove auto-correction Ada',
      'Remove auto-correction bring lex',
    ]);
    const first = await page
      .locator('#vocabulary-words-list .vocabulary-word')
      .first()
      .evaluate((e) => [e.title, e.className]);
    assert.deepEqual(first, ['Zed', 'snippet-trigger vocabulary-word']);
    await page.context().close();
  });

  test('A–Z: 2 before 10, case and accents equal and left in stored order', async () => {
    const page = await openVocabulary();
    await page.selectOption('#vocabulary-sort-select', 'az');
    await settleAnswers(page);
    assert.deepEqual(await words(page), ['apple', 'Apple', 'Éclair', 'eclair', 'item 2', 'item 10', 'Zed']);
    assert.deepEqual(
      await corrections(page),
      ['chat g p t -> ChatGPT', 'Ada -> ADA', 'bring lex -> Brindlex'],
      'the other list keeps its own sort',
    );
    await page.click('#vocab-tab-corrections');
    await page.selectOption('#correction-sort-select', 'az');
    await settleAnswers(page);
    assert.deepEqual(await corrections(page), ['Ada -> ADA', 'bring lex -> Brindlex', 'chat g p t -> ChatGPT']);
    await page.click('#vocab-tab-words');
    await page.selectOption('#vocabulary-sort-select', 'newest');
    await settleAnswers(page);
    assert.deepEqual(await words(page), [...WORDS].reverse());
    await page.context().close();
  });

  // The web view's collator as measured in WebKitGTK when the program runs under LANG=C: the page
  // reads the process language ("C", "POSIX", "C.UTF-8" and the like) and a collator made with no
  // language, or with the POSIX one, orders by code point (capitals first, accents last).
  function webViewUnderLanguage(language) {
    for (const name of ['language', 'languages']) {
      Object.defineProperty(Navigator.prototype, name, {
        get: () => (name === 'language' ? language : [language]),
        configurable: true,
      });
    }
    const Real = Intl.Collator;
    const knows = (tag) => {
      try {
        return Real.supportedLocalesOf([tag]).length > 0;
      } catch {
        return false;
      }
    };
    const byCodePoint = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
    function Collator(locales, options) {
      const named = (locales === undefined ? [] : [locales].flat()).find(knows);
      if (named === undefined || /posix/i.test(named))
        return { compare: byCodePoint, resolvedOptions: () => ({ locale: 'en-US-u-va-posix' }) };
      return new Real(locales, options);
    }
    Collator.supportedLocalesOf = (...args) => Real.supportedLocalesOf(...args);
    Intl.Collator = Collator;
  }
  // [the browser's locale (where Chromium takes it), the language the page reads]
  const LANGUAGES = [
    [undefined, 'C'],
    [undefined, 'POSIX'],
    [undefined, 'C.UTF-8'],
    ['en-US-u-va-posix', 'en-US-u-va-posix'],
    ['xx', 'xx'],
    ['de-DE', 'de-DE'],
    ['en-US', 'en_US.UTF-8'],
  ];
  for (const [locale, language] of LANGUAGES) {
    test(`A–Z follows a real collation under the language ${language}`, async () => {
      const page = await openVocabulary({}, { locale, initScript: [webViewUnderLanguage, language] });
      await page.selectOption('#vocabulary-sort-select', 'az');
      await settleAnswers(page);
      assert.deepEqual(await words(page), ['apple', 'Apple', 'Éclair', 'eclair', 'item 2', 'item 10', 'Zed']);
      await page.context().close();
    });
  }

  const searches = [
    { list: 'words', query: '   ', shown: [...WORDS].reverse() },
    { list: 'words', query: '  APP ', shown: ['Apple', 'apple'] },
    { list: 'words', query: 'item 1', shown: ['item 10'] },
    { list: 'words', query: 'éclair', shown: ['Éclair'], note: 'accents count in a search' },
    { list: 'words', query: '  nothing  ', shown: ['No matches for \u201cnothing\u201d.'] },
    { list: 'corrections', query: 'lex brin', shown: ['bring lex -> Brindlex'], note: 'across the joining blank' },
    { list: 'corrections', query: 'chatgpt', shown: ['chat g p t -> ChatGPT'] },
    { list: 'corrections', query: '->', shown: ['No matches for \u201c->\u201d.'], note: 'the arrow is not searched' },
  ];
  for (const row of searches) {
    test(`searching ${row.list} for ${JSON.stringify(row.query)}${row.note ? ` (${row.note})` : ''}`, async () => {
      const page = await openVocabulary();
      const field = row.list === 'words' ? 'vocabulary-search-input' : 'correction-search-input';
      if (row.list === 'corrections') await page.click('#vocab-tab-corrections');
      await search(page, field, row.query);
      assert.deepEqual(await (row.list === 'words' ? words(page) : corrections(page)), row.shown);
      await page.context().close();
    });
  }

  test('an empty list shows its empty text for a blank search and the no-match notice otherwise', async () => {
    const page = await openVocabulary({ get_vocabulary: ok({ words: [], corrections: [] }) });
    assert.deepEqual([await words(page), await corrections(page)], [[WORDS_EMPTY], [CORRECTIONS_EMPTY]]);
    await search(page, 'vocabulary-search-input', '  ');
    assert.deepEqual(await words(page), [WORDS_EMPTY]);
    await search(page, 'vocabulary-search-input', ' x ');
    assert.deepEqual(await words(page), ['No matches for \u201cx\u201d.']);
    await page.context().close();
  });

  test('only complete entries are kept', async () => {
    const page = await openVocabulary({
      get_vocabulary: ok({
        words: ['kept', '', null, 7, { word: 'x' }],
        corrections: [{ from: 'a', to: 'b' }, { from: '', to: 'b' }, { from: 'a' }, { from: 1, to: 'b' }, null],
      }),
    });
    assert.deepEqual([await words(page), await corrections(page)], [['kept'], ['a -> b']]);
    await page.context().close();
  });

  test("ten thousand entries: every one reachable in order in the list's own box, the form right below it", async () => {
    const many = Array.from({ length: 10000 }, (_, i) => `word ${10000 - i}`);
    const page = await openVocabulary({ get_vocabulary: ok({ words: many, corrections: [] }) });
    await page.selectOption('#vocabulary-sort-select', 'az');
    await settleAnswers(page);
    await assertReachableInOrder(page, 'vocabulary-words-list', '.vocabulary-word', 10000, (place) => `word ${place}`);
    const layout = await listLayout(page, 'vocabulary-words-list', 'vocabulary-word-input');
    assert.ok(layout.rowsInDocument <= 100, `${layout.rowsInDocument} rows in the document`);
    assert.ok(layout.boxHeight <= 600, `the box is ${layout.boxHeight} px high`);
    assert.ok(
      layout.formBelowList >= 0 && layout.formBelowList < 200,
      `the word form starts ${layout.formBelowList} px below the box`,
    );
    await page.context().close();
  });
});

describe('reach line', () => {
  const rows = [
    { reach: { saved: 0, heard: 0, provider: 'groq' }, shown: '0 of 0 words are sent to the speech engine.' },
    { reach: { saved: 12, heard: 12, provider: 'openai' }, shown: '12 of 12 words are sent to the speech engine.' },
    {
      reach: { saved: 50, heard: 40, provider: 'groq' },
      shown:
        "40 of 50 words are sent to the speech engine. The rest are still saved, and still used to correct spelling after listening. OpenAI's engine can use all of them.",
    },
    {
      reach: { saved: 1200, heard: 500, provider: 'openai' },
      shown:
        '500 of 1200 words are sent to the speech engine. The rest are still saved, and still used to correct spelling after listening.',
    },
    { reach: { saved: 3, provider: 'groq' }, shown: null },
    { reach: { saved: 'many', heard: 1, provider: 'groq' }, shown: null },
    { reach: { saved: Infinity, heard: 1 }, shown: null },
    { reach: 'all of them', shown: null },
  ];
  for (const row of rows) {
    test(`reach ${JSON.stringify(row.reach)}`, async () => {
      const page = await openVocabulary({ vocabulary_reach: ok(row.reach) });
      assert.equal(await reachLine(page), row.shown);
      await page.context().close();
    });
  }

  const unreadableAdvice = (adding) =>
    `vocabulary.json in the Brindlex data folder was left as it is. Adding ${adding} is refused until that file is mended or moved away.`;
  const failures = [
    {
      name: 'a failed vocabulary read says so in place of both lists and still shows the reach',
      answers: { get_vocabulary: no('Could not read vocabulary: bad JSON') },
      lists: [
        [`Could not read vocabulary: bad JSON${unreadableAdvice('custom words')}`],
        [`Could not read vocabulary: bad JSON${unreadableAdvice('auto-corrections')}`],
      ],
      reach: '7 of 7 words are sent to the speech engine.',
      error: 'Could not read vocabulary: bad JSON',
    },
    {
      name: 'a failed reach hides the line and still lists',
      answers: { vocabulary_reach: no('') },
      lists: [[...WORDS].reverse().slice(0, 1), ['chat g p t -> ChatGPT']],
      reach: null,
      error: 'Brindlex could not check how many words reach the speech engine.',
    },
    {
      name: 'when both fail the reach message is left',
      answers: { get_vocabulary: no(''), vocabulary_reach: no('Could not read snippets: locked') },
      lists: [['Brindlex could not load your vocabulary.'], ['Brindlex could not load your vocabulary.']],
      reach: null,
      error: 'Could not read snippets: locked',
    },
  ];
  for (const row of failures) {
    test(row.name, async () => {
      const page = await openVocabulary(row.answers);
      await callPanel(page, 'loadVocabulary'); // the panel switch cleared the error line
      assert.deepEqual([(await words(page)).slice(0, 1), (await corrections(page)).slice(0, 1)], row.lists);
      assert.equal(await reachLine(page), row.reach);
      assert.equal(await settingsError(page), row.error);
      await page.context().close();
    });
  }
});

describe('bulk-add summary', () => {
  const totals = (saved, heard) => ({ saved_total: saved, heard_total: heard });
  const rows = [
    {
      sent: 'alpha\nbeta',
      answer: { added: 2, duplicates: 0, skipped: 0, ...totals(2, 2) },
      shown: 'Added 2: alpha, beta. You now have 2 words, and all of them are sent to the speech engine.',
    },
    {
      sent: ' "Ada" ;\r\n\t""Bob""',
      answer: { added: 2, ...totals(2, 2) },
      shown: 'Added 2: Ada, "Bob". You now have 2 words, and all of them are sent to the speech engine.',
    },
    {
      sent: 'one',
      answer: { added: 1, duplicates: 0, skipped: 0, ...totals(1, 1) },
      shown: 'Added 1: one. You now have 1 word, and all of them are sent to the speech engine.',
    },
    {
      sent: 'a,b,c,d,e,f,g',
      answer: { added: 7, duplicates: 0, skipped: 0, ...totals(60, 40) },
      shown:
        'Added 7. You now have 60 words; 40 of them are sent to the speech engine, and the rest are still used to correct spelling.',
    },
    {
      sent: 'a,b,c,d,e,f',
      answer: { added: 6, ...totals(6, 6) },
      shown: 'Added 6: a, b, c, d, e, f. You now have 6 words, and all of them are sent to the speech engine.',
    },
    {
      sent: 'new, old, !!!',
      answer: { added: 1, duplicates: 1, skipped: 1, ...totals(5, 5) },
      shown:
        'Added 1. 1 was already there, 1 was skipped. You now have 5 words, and all of them are sent to the speech engine.',
    },
    {
      sent: 'x, y, z',
      answer: { added: 0, duplicates: 3, skipped: 0, ...totals(3, 3) },
      shown: 'Added 0. 3 were already there. You now have 3 words, and all of them are sent to the speech engine.',
    },
    { sent: 'x, x', answer: { added: 1, duplicates: 1, skipped: 0 }, shown: 'Added 1. 1 was already there.' },
    {
      sent: 'a b',
      answer: { added: 'two', duplicates: null, skipped: '2', saved_total: 'n/a', heard_total: 4 },
      shown: 'Added 0. 2 were skipped.',
    },
    {
      sent: 'a, b',
      answer: { added: 1, ...totals(1, 1) },
      shown: 'Added 1. You now have 1 word, and all of them are sent to the speech engine.',
      note: 'pieces differ from added',
    },
    { sent: 'a', answer: null, shown: 'Added 0.' },
  ];
  for (const row of rows) {
    test(`${JSON.stringify(row.sent)} → ${JSON.stringify(row.answer)}`, async () => {
      const page = await openVocabulary();
      assert.equal(await callPanel(page, 'bulkAddSummary', row.answer, row.sent), row.shown);
      await page.context().close();
    });
  }
});

describe('adding and removing', () => {
  const checks = [
    {
      button: '#add-vocab-word-button',
      fill: { '#vocabulary-word-input': '   ' },
      shown: 'Enter a custom word.',
      cmd: 'add_vocab_word',
    },
    {
      button: '#add-correction-button',
      fill: { '#correction-from-input': ' ', '#correction-to-input': 'x' },
      shown: 'Enter both the heard text and its replacement.',
      cmd: 'add_correction',
    },
    {
      button: '#add-correction-button',
      fill: { '#correction-from-input': 'x', '#correction-to-input': '\t' },
      shown: 'Enter both the heard text and its replacement.',
      cmd: 'add_correction',
    },
  ];
  for (const row of checks) {
    test(`form check: ${row.shown} ${JSON.stringify(row.fill)}`, async () => {
      const page = await openVocabulary();
      if (row.fill['#correction-from-input'] !== undefined) await page.click('#vocab-tab-corrections');
      for (const [id, value] of Object.entries(row.fill)) await page.fill(id, value);
      await page.click(row.button);
      await settleAnswers(page);
      assert.equal(await settingsError(page), row.shown);
      assert.equal((await calls(page, row.cmd)).length, 0);
      await page.context().close();
    });
  }

  test('Add sends the trimmed word with its button off, empties the field and reloads both lists', async () => {
    const page = await openVocabulary();
    await page.fill('#vocabulary-word-input', '  Brindlex  ');
    await holdAnswer(page, 'add_vocab_word');
    await clearCalls(page);
    await page.click('#add-vocab-word-button');
    assert.equal(await disabled(page, '#add-vocab-word-button'), true);
    await answer(page, { get_vocabulary: ok({ words: [...WORDS, 'Brindlex'], corrections: CORRECTIONS }) });
    await release(page, 'add_vocab_word', ok(null));
    assert.deepEqual(
      (await calls(page, 'add_vocab_word')).map((c) => c.args),
      [{ word: 'Brindlex' }],
    );
    assert.equal((await calls(page, 'vocabulary_reach')).length, 1);
    assert.equal(await disabled(page, '#add-vocab-word-button'), false);
    assert.equal(await page.inputValue('#vocabulary-word-input'), '');
    assert.equal((await words(page))[0], 'Brindlex');
    await page.context().close();
  });

  test('an auto-correction goes trimmed and both fields are emptied', async () => {
    const page = await openVocabulary();
    await page.click('#vocab-tab-corrections');
    assert.deepEqual(
      await page.evaluate(() =>
        ['sub-vocab-words', 'sub-vocab-corrections'].map((id) =>
          document.getElementById(id).classList.contains('is-on'),
        ),
      ),
      [false, true],
    );
    await page.fill('#correction-from-input', ' bring lex ');
    await page.fill('#correction-to-input', ' Brindlex ');
    await page.click('#add-correction-button');
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'add_correction')).map((c) => c.args),
      [{ from: 'bring lex', to: 'Brindlex' }],
    );
    assert.deepEqual(
      [await page.inputValue('#correction-from-input'), await page.inputValue('#correction-to-input')],
      ['', ''],
    );
    await page.context().close();
  });

  const failures = [
    {
      name: 'word save',
      button: '#add-vocab-word-button',
      fill: { '#vocabulary-word-input': 'w' },
      cmd: 'add_vocab_word',
      error: '',
      shown: 'Brindlex could not save that custom word.',
    },
    {
      name: 'word save with text',
      button: '#add-vocab-word-button',
      fill: { '#vocabulary-word-input': 'w' },
      cmd: 'add_vocab_word',
      error: 'Could not save vocabulary: read-only',
      shown: 'Could not save vocabulary: read-only',
    },
    {
      name: 'correction save',
      button: '#add-correction-button',
      fill: { '#correction-from-input': 'a', '#correction-to-input': 'b' },
      cmd: 'add_correction',
      error: '',
      shown: 'Brindlex could not save that auto-correction.',
    },
    {
      name: 'list',
      button: '#add-vocab-words-button',
      fill: { '#vocabulary-bulk-input': 'a, b' },
      cmd: 'add_vocab_words',
      error: '',
      shown: 'Brindlex could not import those custom words.',
    },
  ];
  for (const row of failures) {
    test(`a failed ${row.name} keeps the typed text, reloads and shows "${row.shown}"`, async () => {
      const page = await openVocabulary({ [row.cmd]: no(row.error) });
      if (row.fill['#correction-from-input'] !== undefined) await page.click('#vocab-tab-corrections');
      for (const [id, value] of Object.entries(row.fill)) await page.fill(id, value);
      await clearCalls(page);
      await page.click(row.button);
      await settleAnswers(page);
      assert.equal(await settingsError(page), row.shown);
      for (const [id, value] of Object.entries(row.fill)) assert.equal(await page.inputValue(id), value);
      assert.equal((await calls(page, 'get_vocabulary')).length, 1, 'the lists are read again, not guessed');
      assert.equal(await disabled(page, row.button), false);
      await page.context().close();
    });
  }

  const removals = [
    {
      list: 'vocabulary-words-list',
      tab: '#vocab-tab-words',
      cmd: 'remove_vocab_word',
      args: { word: 'Zed' },
      fallback: 'Brindlex could not remove that custom word.',
    },
    {
      list: 'corrections-list',
      tab: '#vocab-tab-corrections',
      cmd: 'remove_correction',
      args: { from: 'chat g p t' },
      fallback: 'Brindlex could not remove that auto-correction.',
    },
  ];
  for (const row of removals) {
    test(`Remove in ${row.list} sends ${JSON.stringify(row.args)}; a failure re-enables it with "${row.fallback}"`, async () => {
      const page = await openVocabulary();
      await page.click(row.tab);
      await holdAnswer(page, row.cmd);
      const first = () => page.locator(`#${row.list} .vocabulary-remove-button`).first();
      await clearCalls(page);
      await first().click();
      assert.equal(await first().evaluate((b) => b.disabled || b.getAttribute('aria-disabled') === 'true'), true);
      await release(page, row.cmd, no(''));
      assert.deepEqual(
        (await calls(page, row.cmd)).map((c) => c.args),
        [row.args],
      );
      assert.equal(await settingsError(page), row.fallback);
      assert.equal(await first().evaluate((b) => b.disabled || b.getAttribute('aria-disabled') === 'true'), false);
      await answer(page, {
        [row.cmd]: ok(null),
        get_vocabulary: ok({ words: WORDS.slice(0, -1), corrections: CORRECTIONS.slice(0, -1) }),
      });
      await first().click();
      await settleAnswers(page);
      assert.equal(await settingsError(page), null);
      assert.ok(!(await listTexts(page, row.list)).some((t) => t.startsWith(Object.values(row.args)[0])));
      await page.context().close();
    });
  }
});

describe('bulk add', () => {
  test('Add list sends the text unchanged with its button off, empties the field, reloads, then sums up', async () => {
    const page = await openVocabulary();
    const sent = '  alpha\n"beta",  ';
    await page.fill('#vocabulary-bulk-input', sent);
    await holdAnswer(page, 'add_vocab_words');
    await clearCalls(page);
    await page.click('#add-vocab-words-button');
    assert.equal(await disabled(page, '#add-vocab-words-button'), true);
    await release(page, 'add_vocab_words', ok({ added: 2, duplicates: 0, skipped: 0, saved_total: 9, heard_total: 9 }));
    assert.deepEqual(
      (await calls(page, 'add_vocab_words')).map((c) => c.args),
      [{ text: sent }],
    );
    assert.equal((await calls(page, 'get_vocabulary')).length, 1);
    assert.equal(await disabled(page, '#add-vocab-words-button'), false);
    assert.equal(await page.inputValue('#vocabulary-bulk-input'), '');
    assert.equal(
      await importMessage(page),
      'Added 2: alpha, beta. You now have 9 words, and all of them are sent to the speech engine.',
    );
    await page.context().close();
  });

  test('a blank list asks for a word in the import line and sends nothing', async () => {
    const page = await openVocabulary();
    await page.fill('#vocabulary-bulk-input', ' \n\t ');
    await page.click('#add-vocab-words-button');
    await settleAnswers(page);
    assert.equal(await importMessage(page), 'Add at least one word or phrase first.');
    assert.equal(await settingsError(page), null);
    assert.equal((await calls(page, 'add_vocab_words')).length, 0);
    await page.context().close();
  });

  test('a chosen file is read as UTF-8, added twice when chosen twice, and the bulk field emptied', async () => {
    const page = await openVocabulary({
      add_vocab_words: ok({ added: 2, duplicates: 0, skipped: 0, saved_total: 9, heard_total: 9 }),
    });
    await page.fill('#vocabulary-bulk-input', 'left over');
    const file = { name: 'words.csv', mimeType: 'text/csv', buffer: Buffer.from('\ufeffCafé,Zoë\n', 'utf8') };
    await holdAnswer(page, 'add_vocab_words');
    await page.setInputFiles('#vocabulary-file-input', file);
    await settleAnswers(page);
    assert.equal(await disabled(page, '#vocabulary-file-input'), true);
    await release(page, 'add_vocab_words', ok({ added: 2, duplicates: 0, skipped: 0, saved_total: 9, heard_total: 9 }));
    assert.equal(await disabled(page, '#vocabulary-file-input'), false);
    assert.equal(await page.inputValue('#vocabulary-bulk-input'), '');
    assert.equal(
      await importMessage(page),
      'Added 2: Café, Zoë. You now have 9 words, and all of them are sent to the speech engine.',
    );
    await page.setInputFiles('#vocabulary-file-input', file);
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'add_vocab_words')).map((c) => c.args),
      [{ text: 'Café,Zoë\n' }, { text: 'Café,Zoë\n' }],
    );
    await page.context().close();
  });

  const badFiles = [
    {
      name: 'a huge file',
      buffer: Buffer.alloc(1024 * 1024 + 1, 'a'),
      shown: 'Brindlex could not read that vocabulary file. That file is larger than 1 MB.',
    },
    {
      name: 'a binary file',
      buffer: Buffer.from([0x61, 0x00, 0x62, 0x0a]),
      shown: 'Brindlex could not read that vocabulary file. That file is not UTF-8 text.',
    },
    {
      name: 'a Latin-1 file',
      buffer: Buffer.from([0x43, 0x61, 0x66, 0xe9, 0x0a]),
      shown: 'Brindlex could not read that vocabulary file. That file is not UTF-8 text.',
    },
  ];
  for (const row of badFiles) {
    test(`${row.name} is refused with a clear message and changes nothing`, async () => {
      const page = await openVocabulary();
      await page.fill('#vocabulary-bulk-input', 'kept');
      await page.setInputFiles('#vocabulary-file-input', {
        name: 'words.txt',
        mimeType: 'text/plain',
        buffer: row.buffer,
      });
      await settleAnswers(page);
      assert.equal(await settingsError(page), row.shown);
      assert.equal((await calls(page, 'add_vocab_words')).length, 0);
      assert.equal(await page.inputValue('#vocabulary-bulk-input'), 'kept');
      assert.equal(await page.inputValue('#vocabulary-file-input'), '');
      assert.equal(await disabled(page, '#vocabulary-file-input'), false);
      await page.context().close();
    });
  }

  const badPastes = [
    {
      name: 'a huge paste',
      make: () => 'word, '.repeat(200000),
      shown: 'Brindlex could not import those custom words. The pasted list is larger than 1 MB.',
    },
    {
      name: 'a paste of many-byte characters over the limit',
      make: () => '語'.repeat(400000),
      shown: 'Brindlex could not import those custom words. The pasted list is larger than 1 MB.',
    },
    {
      name: 'a binary paste',
      make: () => 'a\u0000b',
      shown: 'Brindlex could not import those custom words. The pasted list is not plain text.',
    },
  ];
  for (const row of badPastes) {
    test(`${row.name} is refused and sends nothing`, async () => {
      const page = await openVocabulary();
      await page.locator('#vocabulary-bulk-input').evaluate((e, value) => (e.value = value), row.make());
      await page.click('#add-vocab-words-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), row.shown);
      assert.equal((await calls(page, 'add_vocab_words')).length, 0);
      await page.context().close();
    });
  }
});
