// The Snippets, Templates and Vocabulary lists against the stand-in bridge: ten thousand entries
// in a bounded box that holds only the rows in view, row state that outlasts a redraw, and a list
// whose file could not be read, which says so until a load succeeds.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { built, useBrowser } from './lib/harness.mjs';

import {
  answer,
  assertReachableInOrder,
  callModule,
  calls,
  holdAnswer,
  listLayout,
  no,
  ok,
  openPanel,
  release,
  rowsInView,
  settingsError,
  settleAnswers,
} from './lib/panel_steps.mjs';

const env = useBrowser();
const COUNT = 10000;
const snippets = Array.from({ length: COUNT }, (_, i) => ({
  trigger: `trigger ${i + 1}`,
  expansion: `text ${i + 1}\nsecond line`,
}));
const templates = Array.from({ length: COUNT }, (_, i) => ({
  name: `template ${i + 1}`,
  body: i % 2 ? 'one line' : 'Dear you,\nline two\nline three',
}));

// Each long list, with what opens it and the form that adds to it.
const LONG_LISTS = [
  {
    name: 'snippets',
    panel: 'snippets',
    answers: { get_snippets: ok(snippets), delete_snippet: ok(null) },
    box: 'snippets-list',
    text: '.snippet-trigger',
    expected: (place) => `trigger ${place}`,
    form: 'snippet-trigger-input',
    remove: { command: 'delete_snippet', label: (place) => `Remove snippet trigger ${place}` },
  },
  {
    name: 'templates',
    panel: 'templates',
    answers: {
      get_templates: ok(templates),
      get_active_template: ok(''),
      delete_template: ok(null),
      copy_template: ok(null),
    },
    box: 'templates-list',
    text: '.snippet-trigger',
    expected: (place) => `template ${place}`,
    form: null,
    remove: { command: 'delete_template', label: (place) => `Remove template template ${place}` },
  },
];

const buttonState = (page, box, label) =>
  page.evaluate(
    ([id, name]) => {
      const button = [...document.getElementById(id).querySelectorAll('button')].find(
        (b) => b.getAttribute('aria-label') === name,
      );
      return button
        ? {
            disabled: button.disabled || button.getAttribute('aria-disabled') === 'true',
            text: button.textContent,
            focused: document.activeElement === button,
          }
        : null;
    },
    [box, label],
  );
const scrollTo = (page, box, fraction) => rowsInView(page, box, '.snippet-trigger', fraction);

describe('ten thousand library entries', () => {
  for (const list of LONG_LISTS) {
    test(`${list.name}: every entry reachable in stored order in the list's own box, only the rows near the view drawn`, async () => {
      const page = await openPanel(env, list.panel, list.answers);
      await assertReachableInOrder(page, list.box, list.text, COUNT, list.expected);
      const layout = await listLayout(page, list.box, list.form);
      assert.ok(layout.rowsInDocument <= 100, `${layout.rowsInDocument} rows in the document`);
      assert.ok(layout.boxHeight <= 600, `the box is ${layout.boxHeight} px high`);
      if (list.form)
        assert.ok(
          layout.formBelowList >= 0 && layout.formBelowList < 200,
          `the form starts ${layout.formBelowList} px below the box`,
        );
      // Rows of every height of content stand at one pitch: none overlaps the next.
      const overlaps = await page.evaluate((id) => {
        const rows = [...document.getElementById(id).children].map((row) => row.getBoundingClientRect());
        return rows.slice(1).filter((r, i) => r.top < rows[i].bottom).length;
      }, list.box);
      assert.equal(overlaps, 0);
      await page.context().close();
    });

    test(`${list.name}: a Remove under way stays off, and a focused button keeps the focus, when its row is drawn again`, async () => {
      const page = await openPanel(env, list.panel, list.answers);
      await holdAnswer(page, list.remove.command);
      await page.locator(`#${list.box} [aria-label="${list.remove.label(2)}"]`).click();
      await page.locator(`#${list.box} [aria-label="${list.remove.label(3)}"]`).focus();
      await page.evaluate(async (id) => {
        const box = document.getElementById(id);
        const scrolled = new Promise((resolve) => box.addEventListener('scroll', resolve, { once: true }));
        box.scrollTop += 150; // two rows: the range drawn grows
        await scrolled;
      }, list.box);
      assert.deepEqual(await buttonState(page, list.box, list.remove.label(3)), {
        disabled: false,
        text: 'Remove',
        focused: true,
      });
      await scrollTo(page, list.box, 0.5);
      assert.equal(await buttonState(page, list.box, list.remove.label(2)), null, 'the row is out of the document');
      await scrollTo(page, list.box, 0);
      assert.equal((await buttonState(page, list.box, list.remove.label(2))).disabled, true);
      await release(page, list.remove.command, no(''));
      assert.equal((await buttonState(page, list.box, list.remove.label(2))).disabled, false);
      await page.context().close();
    });
  }

  test('templates: a copied label outlasts its row being drawn again, and goes after 3 s', async () => {
    const page = await openPanel(env, 'templates', LONG_LISTS[1].answers, { clock: true });
    const label = 'Copy template template 2 to the clipboard';
    await page.locator(`#templates-list [aria-label="${label}"]`).click();
    await settleAnswers(page);
    await scrollTo(page, 'templates-list', 0.5);
    await scrollTo(page, 'templates-list', 0);
    assert.deepEqual(await buttonState(page, 'templates-list', label), {
      disabled: false,
      text: 'Copied — Ctrl+V to place',
      focused: false,
    });
    await page.clock.runFor(3001);
    assert.equal((await buttonState(page, 'templates-list', label)).text, 'Copy');
    assert.deepEqual(
      (await calls(page, 'copy_template')).map((c) => c.args),
      [{ name: 'template 2' }],
    );
    await page.context().close();
  });
});

describe('the active-template choosers', () => {
  const many = (prefix, count = 3000) => Array.from({ length: count }, (_, i) => `${prefix} ${i}`);
  const newest = many('new');
  // Successive refreshes: the names listed, the stored choice and the name the choosers show.
  const steps = [
    { names: ['A', 'B', 'C'], active: 'b', chosen: 'B' },
    { names: ['A', 'C'], active: '', chosen: '' },
    { names: ['a', 'C', 'D'], active: 'A', chosen: 'a' },
    { names: [], active: 'gone', chosen: '' },
    { names: newest, active: 'new 2999', chosen: 'new 2999' },
    { names: ['added', ...newest.slice(1)], active: 'added', chosen: 'added' },
  ];
  test('follow every refresh, also while the list box is open', async () => {
    const page = await openPanel(env, 'templates', { get_templates: ok([]) });
    await page.locator('#active-template-select-settings').click();
    for (const step of steps) {
      const seen = await page.evaluate(
        async ([url, list, active]) => {
          (await import(url)).renderTemplates(list, active);
          const box = document.getElementById('active-template-select-settings-list');
          const open = !box.hidden;
          const entries = box.firstElementChild.getAttribute('aria-setsize');
          // Opened anew, the list shows the chosen entry, marked and active.
          const chooser = document.getElementById('active-template-select-settings');
          chooser.click();
          chooser.click();
          const selected = box.querySelector('[aria-selected=true]');
          const marked = box.querySelector('.is-active');
          return {
            shown: ['active-template-select', 'active-template-select-settings'].map((id) => {
              const chooser = document.getElementById(id);
              return [chooser.value, chooser.textContent];
            }),
            open,
            entries,
            selected: [selected && selected.textContent, marked && marked.textContent],
          };
        },
        [built('templates_panel.js'), step.names.map((name) => ({ name, body: 'b' })), step.active],
      );
      const label = step.chosen || 'None';
      assert.deepEqual(
        seen,
        {
          shown: [
            [step.chosen, label],
            [step.chosen, label],
          ],
          open: true,
          entries: String(step.names.length + 1),
          selected: [label, label],
        },
        JSON.stringify(step.names.slice(0, 4)),
      );
    }
    await page.context().close();
  });

  // The state of the Home chooser: open or not, the active entry, how many entries are drawn.
  const chooserNow = (page) =>
    page.evaluate(() => {
      const chooser = document.getElementById('active-template-select');
      const box = document.getElementById('active-template-select-list');
      const active = box.querySelector('.is-active');
      return {
        expanded: chooser.getAttribute('aria-expanded'),
        open: !box.hidden,
        active: active && active.textContent,
        pointed: active !== null && chooser.getAttribute('aria-activedescendant') === active.id,
        drawn: box.children.length,
        focused: document.activeElement === chooser,
      };
    });

  test('at 10,000 templates the keys open, move, find by typing and pick; only rows in view are drawn', async () => {
    const names = many('t', 10000);
    const page = await openPanel(
      env,
      'home',
      {
        get_templates: ok(names.map((name) => ({ name, body: 'b' }))),
        get_active_template: ok('t 1'),
        set_active_template: ok(null),
      },
      { clock: true },
    );
    const chooser = page.locator('#active-template-select');
    await chooser.focus();
    const keys = [
      // Down opens the list at the chosen template and changes nothing.
      ['ArrowDown', { expanded: 'true', open: true, active: 't 1' }],
      ['ArrowDown', { active: 't 2' }],
      ['ArrowUp', { active: 't 1' }],
      ['End', { active: 't 9999' }],
      ['Home', { active: 'None' }],
      ['PageDown', { active: 't 9' }],
      ['Escape', { expanded: 'false', open: false }],
      // Typed characters open the list at the first name that begins with them.
      ['t', { open: true, active: 't 2' }],
      [' ', { active: 't 2' }],
      ['5', { active: 't 5' }],
      ['0', { active: 't 50' }],
      ['0', { active: 't 500' }],
      ['7', { active: 't 5007' }],
      // A pause ends the typed run: the next "t" looks on from the active entry.
      ['pause', {}],
      ['t', { active: 't 5008' }],
      ['5', { active: 't 5008' }], // "t5" names nothing: the entry stays
    ];
    for (const [key, expected] of keys) {
      if (key === 'pause') {
        await page.clock.runFor(800);
        continue;
      }
      await chooser.press(key);
      const state = await chooserNow(page);
      const shown = Object.fromEntries(Object.keys(expected).map((k) => [k, state[k]]));
      assert.deepEqual(shown, expected, `after ${JSON.stringify(key)}`);
      assert.ok(state.drawn <= 60, `${state.drawn} entries drawn after ${key}`);
      assert.ok(
        state.focused && (!state.open || state.pointed),
        `the focus stays and points at the entry after ${key}`,
      );
    }
    assert.deepEqual(await calls(page, 'set_active_template'), [], 'moving picks nothing');
    await answer(page, { get_active_template: ok('t 5008') }); // what the refresh after the pick reads
    await chooser.press('Enter');
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'set_active_template')).map((c) => c.args),
      [{ name: 't 5008' }],
    );
    assert.deepEqual(await chooserNow(page).then(({ open, focused }) => ({ open, focused })), {
      open: false,
      focused: true,
    });
    assert.deepEqual(await chooser.evaluate((c) => [c.value, c.textContent]), ['t 5008', 't 5008']);
    // Once no run is under way, Space opens the list and picks its entry.
    await page.clock.runFor(800);
    await chooser.press(' ');
    assert.deepEqual(await chooserNow(page).then(({ open, active }) => ({ open, active })), {
      open: true,
      active: 't 5008',
    });
    await chooser.press('ArrowDown');
    await chooser.press(' ');
    await settleAnswers(page);
    assert.deepEqual((await calls(page, 'set_active_template')).map((c) => c.args).at(-1), { name: 't 5009' });
    await page.context().close();
  });

  test('at 10,000 templates a press opens the list, a scroll reaches the last and a click picks it; a press outside closes', async () => {
    const names = many('t', 10000);
    const page = await openPanel(env, 'home', {
      get_templates: ok(names.map((name) => ({ name, body: 'b' }))),
      get_active_template: ok(''),
      set_active_template: ok(null),
    });
    const chooser = page.locator('#active-template-select');
    await chooser.click();
    assert.deepEqual(await chooserNow(page).then(({ open, active }) => ({ open, active })), {
      open: true,
      active: 'None',
    });
    const box = await page.locator('#active-template-select-list').boundingBox();
    const around = await chooser.boundingBox();
    assert.ok(
      Math.abs(box.x - around.x) < 1 && Math.abs(box.width - around.width) < 1,
      'the box under its button, as wide',
    );
    await page.locator('h2#home-heading').click();
    assert.equal((await chooserNow(page)).open, false, 'a press elsewhere closes it');
    await chooser.click();
    await page.locator('#active-template-select-list').evaluate((b) => (b.scrollTop = b.scrollHeight));
    const last = page.locator('#active-template-select-list [role=option]', { hasText: /^t 9999$/ });
    await last.click();
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'set_active_template')).map((c) => c.args),
      [{ name: 't 9999' }],
    );
    assert.equal((await chooserNow(page)).open, false);
    await page.context().close();
  });

  const typed = [
    // [names, typed, from, index found]
    [['Alpha', 'beta', 'Bravo'], 'b', 1, 2],
    [['Alpha', 'beta', 'Bravo'], 'b', 3, 3],
    [['Alpha', 'beta', 'Bravo'], 'b', 4, 2], // round to the start
    [['Alpha', 'beta', 'Bravo'], 'br', 2, 3],
    [['Alpha', 'beta'], 'n', 1, 0], // "None"
    [['Alpha', 'beta'], 'z', 0, -1],
    [['Éclair', 'eclair'], 'é', 0, 1],
  ];
  test('type-to-find: the next name that begins with the typed text, ignoring case', async () => {
    const page = await openPanel(env, 'home');
    const found = await page.evaluate(
      async ([url, rows]) => {
        const { findTyped } = await import(url);
        return rows.map(([names, text, from]) => findTyped(names, text, from));
      },
      [built('template_select.js'), typed],
    );
    assert.deepEqual(
      found,
      typed.map((row) => row[3]),
    );
    await page.context().close();
  });
});

const advice = (file, adding) =>
  `${file} in the Brindlex data folder was left as it is. Adding ${adding} is refused until that file is mended or moved away.`;

// Each panel's list file, damaged: what the load answers, the lists that say so, and an add that
// native code refuses the same way.
const UNREADABLE = [
  {
    panel: 'snippets',
    load: { get_snippets: no('Could not read snippets: unexpected end of input at line 40') },
    loaded: { get_snippets: ok([{ trigger: 'sig', expansion: 'Best' }]) },
    lists: [{ box: 'snippets-list', adding: 'snippets' }],
    file: 'snippets.json',
    add: {
      fill: { 'snippet-trigger-input': 'sig', 'snippet-expansion-input': 'Best' },
      button: 'add-snippet-button',
      command: 'save_snippet',
    },
    rows: [['sig']],
  },
  {
    panel: 'templates',
    load: { get_templates: no('Could not read templates: invalid type: null, expected a sequence') },
    loaded: { get_templates: ok([{ name: 'Memo', body: 'Body' }]) },
    lists: [{ box: 'templates-list', adding: 'templates' }],
    file: 'templates.json',
    add: {
      tab: 'templates-tab-new',
      fill: { 'template-name-input': 'Memo', 'template-body-input': 'Body' },
      button: 'add-template-button',
      command: 'save_template',
    },
    rows: [['Memo']],
  },
  {
    panel: 'vocabulary',
    load: { get_vocabulary: no('Could not read vocabulary: stream did not contain valid UTF-8') },
    loaded: { get_vocabulary: ok({ words: ['Brindlex'], corrections: [{ from: 'bring lex', to: 'Brindlex' }] }) },
    lists: [
      { box: 'vocabulary-words-list', adding: 'custom words' },
      { box: 'corrections-list', adding: 'auto-corrections' },
    ],
    file: 'vocabulary.json',
    add: { fill: { 'vocabulary-word-input': 'Brindlex' }, button: 'add-vocab-word-button', command: 'add_vocab_word' },
    search: 'vocabulary-search-input',
    rows: [['Brindlex'], ['bring lex -> Brindlex']],
  },
];

const listTexts = (page, box) =>
  page
    .locator(`#${box} > *`)
    .evaluateAll((items) => items.map((e) => (e.querySelector('.snippet-trigger') ?? e).textContent));

describe('a library file that cannot be read', () => {
  for (const row of UNREADABLE) {
    test(`${row.panel}: the list says which file, that it was left as it is and that adding is refused, until a load succeeds`, async () => {
      const page = await openPanel(env, row.panel, { ...row.load, [row.add.command]: Object.values(row.load)[0] });
      const message = Object.values(row.load)[0].error;
      const expectNotice = async (when) => {
        for (const list of row.lists) {
          assert.deepEqual(
            await listTexts(page, list.box),
            [message + advice(row.file, list.adding)],
            `#${list.box} ${when}`,
          );
        }
      };
      await expectNotice('after the start-up load');
      // The error line goes with a panel switch; the list's notice stays.
      await page.locator('[data-panel="home"]').click();
      await page.locator(`[data-panel="${row.panel}"]`).click();
      assert.equal(await settingsError(page), null);
      await expectNotice('after a panel switch');
      if (row.search) {
        await page.fill(`#${row.search}`, 'zzz');
        await settleAnswers(page);
        await expectNotice('while searching');
        await page.fill(`#${row.search}`, '');
        await settleAnswers(page);
      }
      if (row.add.tab) await page.locator(`#${row.add.tab}`).click();
      for (const [id, value] of Object.entries(row.add.fill)) await page.fill(`#${id}`, value);
      await page.locator(`#${row.add.button}`).click();
      await settleAnswers(page);
      assert.equal(await settingsError(page), message, 'the refused add shows why');
      await expectNotice('after a refused add');
      // Mended: the next load lists the entries.
      await answer(page, { ...row.loaded, [row.add.command]: ok(null) });
      await page.locator(`#${row.add.button}`).click();
      await settleAnswers(page);
      assert.deepEqual(await Promise.all(row.lists.map((list) => listTexts(page, list.box))), row.rows);
      await page.context().close();
    });
  }

  for (const row of UNREADABLE) {
    test(`${row.panel}: opening the panel again reads a mended file; a file still damaged is said by the list alone`, async () => {
      const page = await openPanel(env, row.panel, row.load);
      const loads = async () => (await calls(page, Object.keys(row.load)[0])).length;
      const before = await loads();
      const reopen = async () => {
        await page.locator('[data-panel="home"]').click();
        await page.locator(`[data-panel="${row.panel}"]`).click();
        await settleAnswers(page);
      };
      await reopen();
      assert.equal(await loads(), before + 1, 'opening the panel read the file again');
      assert.equal(await settingsError(page), null, 'no error line for a file still damaged');
      assert.equal((await listTexts(page, row.lists[0].box)).length, 1, 'the notice stays');
      await answer(page, row.loaded);
      await reopen();
      assert.deepEqual(await Promise.all(row.lists.map((list) => listTexts(page, list.box))), row.rows);
      // A list that reads well is not read again by opening its panel.
      const after = await loads();
      await reopen();
      assert.equal(await loads(), after);
      await page.context().close();
    });
  }

  const failures = [
    {
      name: 'a failure that is not the file read',
      error: 'Could not locate the app data directory: no home folder',
      shown: 'Could not locate the app data directory: no home folder',
    },
    { name: 'a failure without text', error: '', shown: 'Brindlex could not load your snippets.' },
  ];
  for (const row of failures) {
    test(`${row.name} is shown in place of the empty card, without the file's advice`, async () => {
      const page = await openPanel(env, 'snippets', { get_snippets: no(row.error) });
      assert.deepEqual(await listTexts(page, 'snippets-list'), [row.shown]);
      await page.context().close();
    });
  }
});
