// The Templates panel and its template library subtab, against the stand-in bridge.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { releaseHeld, useBrowser } from './lib/harness.mjs';
import {
  answer,
  calls,
  chooserState,
  chooseTemplate,
  hidden,
  holdAnswer,
  no,
  noMarkupRan,
  ok,
  openMain,
  release,
  settingsError,
  settleAnswers,
  text,
} from './lib/panel_steps.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1"></script>"\'\u2028\u2029🎙️';
const TEMPLATES = [
  { name: 'Clinic letter', body: 'Dear {name},\nline two\nline three' },
  { name: '', body: 'nameless' },
  { name: 'No body', body: '' },
  { name: 42, body: 'not a text name' },
  { name: HOSTILE, body: HOSTILE },
];
const CATALOG = [
  {
    title: 'Doctors',
    blurb: 'For clinics',
    templates: [
      { name: 'Referral', file: 'referral.md' },
      { name: 'Note', file: 'note.md' },
    ],
  },
  { title: HOSTILE, blurb: HOSTILE, templates: [{ name: HOSTILE, file: 'note.md' }] },
];
const ANSWERS = {
  get_templates: ok(TEMPLATES),
  get_active_template: ok('CLINIC LETTER'),
  set_active_template: ok(null),
  save_template: ok(null),
  delete_template: ok(null),
  copy_template: ok(null),
  fetch_library_catalog: ok(CATALOG),
  install_library_pack: ok('Installed 2 templates from Doctors.'),
  install_library_selection: ok('Installed 3 selected templates.'),
};

const env = useBrowser();

// Opens the page and, once its start-up load has answered, the Templates panel (a switch clears
// the page-wide error line, so start-up failures are read before it: `page.startupError`).
async function openTemplates(answers = {}, options = {}) {
  const page = await openMain(env, { ...ANSWERS, ...answers }, options);
  page.startupError = await settingsError(page);
  await page.locator('[data-panel="templates"]').click();
  return page;
}

const selectState = async (page, id) => {
  const { value, options } = await chooserState(page, id);
  return { value, options: options.map(([label]) => label) };
};

describe('templates list and choice', () => {
  test('shows only complete templates, in stored order, as text, with the choice matched ignoring case', async () => {
    const page = await openTemplates();
    const rows = await page.locator('#templates-list .template-item').evaluateAll((items) =>
      items.map((row) => ({
        name: row.querySelector('.snippet-trigger').textContent,
        preview: row.querySelector('.template-body-preview').textContent,
        title: row.querySelector('.template-body-preview').title,
        labels: [...row.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
      })),
    );
    assert.deepEqual(rows, [
      {
        name: 'Clinic letter',
        preview: 'Dear {name},\nline two\nline three',
        title: 'Dear {name},\nline two\nline three',
        labels: ['Copy template Clinic letter to the clipboard', 'Remove template Clinic letter'],
      },
      {
        name: HOSTILE,
        preview: HOSTILE,
        title: HOSTILE,
        labels: [`Copy template ${HOSTILE} to the clipboard`, `Remove template ${HOSTILE}`],
      },
    ]);
    for (const id of ['#active-template-select-settings', '#active-template-select']) {
      if ((await page.locator(id).count()) === 0) continue;
      // A long name's option shows its first characters; its value is the whole name.
      assert.deepEqual(await selectState(page, id), {
        value: 'Clinic letter',
        options: ['None', 'Clinic letter', `${HOSTILE.slice(0, 39)}…`],
      });
      assert.deepEqual(
        (await chooserState(page, id)).options.map(([, name]) => name),
        ['', 'Clinic letter', HOSTILE],
      );
    }
    assert.equal(await settingsError(page), null);
    assert.ok(await noMarkupRan(page));
  });

  const loadFailures = [
    {
      name: 'templates fail with their own message',
      answers: { get_templates: no('Could not read templates: bad JSON') },
      shown: 'Could not read templates: bad JSON',
      listed:
        'Could not read templates: bad JSONtemplates.json in the Brindlex data folder was left as it is. ' +
        'Adding templates is refused until that file is mended or moved away.',
    },
    {
      name: 'the choice fails without a text',
      answers: { get_active_template: no('') },
      shown: 'Brindlex could not load your templates.',
      listed: 'Brindlex could not load your templates.',
    },
  ];
  for (const row of loadFailures) {
    test(`a failed load offers only None and says so in place of the list: ${row.name}`, async () => {
      const page = await openTemplates(row.answers);
      assert.equal(await text(page, '#templates-list'), row.listed);
      assert.deepEqual(await selectState(page, '#active-template-select-settings'), { value: '', options: ['None'] });
      assert.equal(page.startupError, row.shown);
    });
  }

  test('a choice that names no template shows None and writes nothing', async () => {
    const page = await openTemplates({ get_active_template: ok('Gone') });
    assert.equal((await selectState(page, '#active-template-select-settings')).value, '');
    assert.equal((await calls(page, 'set_active_template')).length, 0);
  });

  test('changing the choice stores it, the select keeping the focus meanwhile, choices sent in turn and one refresh after the last; a failure shows the stored choice', async () => {
    const page = await openTemplates();
    await holdAnswer(page, 'set_active_template');
    const select = page.locator('#active-template-select-settings');
    await chooseTemplate(page, '#active-template-select-settings', HOSTILE);
    assert.equal(await select.isDisabled(), false);
    // A second choice while the first is stored waits for it.
    await chooseTemplate(page, '#active-template-select-settings', '');
    assert.deepEqual(
      (await calls(page, 'set_active_template')).map((c) => c.args),
      [{ name: HOSTILE }],
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'active-template-select-settings');
    const before = (await calls(page, 'get_templates')).length;
    const refused = no('Could not save the active template choice.');
    await answer(page, { set_active_template: refused });
    assert.ok(await releaseHeld(page, 'set_active_template', refused));
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'set_active_template')).map((c) => c.args),
      [{ name: HOSTILE }, { name: '' }],
    );
    assert.equal((await calls(page, 'get_templates')).length, before + 1);
    assert.equal(await settingsError(page), 'Could not save the active template choice.');
    assert.equal((await selectState(page, '#active-template-select-settings')).value, 'Clinic letter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'active-template-select-settings');
  });
});

describe('adding and importing templates', () => {
  const forms = [
    { name: 'blank name', fields: ['   ', 'body'], sent: null, shown: 'Enter both a template name and body.' },
    { name: 'blank body', fields: ['Name', '\n\t '], sent: null, shown: 'Enter both a template name and body.' },
    { name: 'trimmed', fields: ['  Memo \n', '\n Body  '], sent: { name: 'Memo', body: 'Body' }, shown: null },
  ];
  for (const row of forms) {
    test(`the form: ${row.name}`, async () => {
      const page = await openTemplates();
      await page.locator('#templates-tab-new').click();
      await page.locator('#template-name-input').fill(row.fields[0]);
      await page.locator('#template-body-input').fill(row.fields[1]);
      await page.locator('#add-template-button').click();
      await settleAnswers(page);
      const saves = await calls(page, 'save_template');
      assert.deepEqual(
        saves.map((c) => c.args),
        row.sent ? [row.sent] : [],
      );
      assert.equal(await settingsError(page), row.shown);
      const emptied = (await page.locator('#template-name-input').inputValue()) === '';
      assert.equal(emptied, row.sent !== null);
      assert.equal(await page.locator('#sub-templates-new').evaluate((e) => e.classList.contains('is-on')), true);
    });
  }

  test('a failed save keeps the fields and shows the message', async () => {
    const page = await openTemplates({ save_template: no('Could not save templates: disk full') });
    await page.locator('#templates-tab-new').click();
    await page.locator('#template-name-input').fill('Memo');
    await page.locator('#template-body-input').fill('Body');
    await page.locator('#add-template-button').click();
    await settleAnswers(page);
    assert.equal(await settingsError(page), 'Could not save templates: disk full');
    assert.equal(await page.locator('#template-name-input').inputValue(), 'Memo');
    assert.equal(await page.locator('#add-template-button').isDisabled(), false);
  });

  const BOM = Buffer.from([0xef, 0xbb, 0xbf]);
  const files = [
    { name: 'Letter.TXT', bytes: Buffer.from('  Dear you,\n'), fields: ['Letter', '  Dear you,\n'] },
    { name: 'notes.Md', bytes: Buffer.concat([BOM, Buffer.from('# Notes')]), fields: ['notes', '# Notes'] },
    { name: 'letter.txt.bak', bytes: Buffer.from(HOSTILE), fields: ['letter.txt.bak', HOSTILE] },
    {
      name: 'latin1.txt',
      bytes: Buffer.from([0x63, 0x61, 0x66, 0xe9]),
      shown: 'Brindlex could not read that template file. That file is not UTF-8 text.',
    },
    {
      name: 'binary.md',
      bytes: Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x00, 0x00]),
      shown: 'Brindlex could not read that template file. That file is not UTF-8 text.',
    },
    {
      name: 'huge.txt',
      bytes: Buffer.alloc(1024 * 1024 + 1, 0x61),
      shown: 'Brindlex could not read that template file. That file is larger than 1 MB.',
    },
  ];
  for (const row of files) {
    test(`importing ${row.name}`, async () => {
      const page = await openTemplates();
      await page.locator('#templates-tab-new').click();
      await page.locator('#template-name-input').fill('typed');
      await page.locator('#template-body-input').fill('typed body');
      await page
        .locator('#template-file-input')
        .setInputFiles({ name: row.name, mimeType: 'text/plain', buffer: row.bytes });
      await page.waitForFunction(
        () =>
          document.getElementById('template-name-input').value !== 'typed' ||
          !document.getElementById('settings-error').hidden,
        null,
        { polling: 20 },
      );
      const fields = [
        await page.locator('#template-name-input').inputValue(),
        await page.locator('#template-body-input').inputValue(),
      ];
      assert.deepEqual(fields, row.fields ?? ['typed', 'typed body']);
      assert.equal(await settingsError(page), row.shown ?? null);
      assert.equal((await calls(page, 'save_template')).length, 0);
      assert.ok(await noMarkupRan(page));
    });
  }
});

describe('row actions', () => {
  test('Copy shows its copied label for 3 s after the last press, and is usable meanwhile', async () => {
    const page = await openTemplates({}, { clock: true });
    const copy = page.locator('.template-insert-button').first();
    await copy.click();
    await settleAnswers(page);
    assert.equal(await copy.textContent(), 'Copied — Ctrl+V to place');
    assert.equal(await copy.isDisabled(), false);
    await page.clock.runFor(2000);
    await copy.click();
    await settleAnswers(page);
    await page.clock.runFor(2000);
    assert.equal(await copy.textContent(), 'Copied — Ctrl+V to place');
    await page.clock.runFor(1001);
    assert.equal(await copy.textContent(), 'Copy');
    assert.deepEqual(
      (await calls(page, 'copy_template')).map((c) => c.args),
      [{ name: 'Clinic letter' }, { name: 'Clinic letter' }],
    );
  });

  test('a failed copy keeps the label and shows the message', async () => {
    const page = await openTemplates({ copy_template: no('Could not copy the template: no clipboard') });
    await page.locator('.template-insert-button').first().click();
    await settleAnswers(page);
    assert.equal(await page.locator('.template-insert-button').first().textContent(), 'Copy');
    assert.equal(await settingsError(page), 'Could not copy the template: no clipboard');
  });

  test('Remove refreshes the list on success and re-enables the button on failure', async () => {
    const page = await openTemplates({ delete_template: no('') });
    const remove = page.locator('.template-remove-button').nth(1);
    await remove.click();
    await settleAnswers(page);
    assert.equal(await settingsError(page), 'Brindlex could not remove that template.');
    assert.equal(await remove.isDisabled(), false);
    await answer(page, { delete_template: ok(null), get_templates: ok([TEMPLATES[0]]) });
    await remove.click();
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'delete_template')).map((c) => c.args.name),
      [HOSTILE, HOSTILE],
    );
    assert.equal(await page.locator('#templates-list .template-item').count(), 1);
  });
});

describe('template library', () => {
  const openLibrary = async (page) => {
    await page.locator('#templates-tab-library').click();
    await settleAnswers(page);
  };

  test('opening the subtab loads the catalog once; after a failure it tries again', async () => {
    const page = await openTemplates({ fetch_library_catalog: no('Could not reach the template library: offline') });
    await openLibrary(page);
    assert.equal(await text(page, '#library-message'), 'Could not reach the template library: offline');
    assert.equal(await page.locator('#library-message').evaluate((e) => e.classList.contains('is-warning')), true);
    assert.equal(await hidden(page, '#library-packs'), true);
    await page.locator('#templates-tab-mine').click();
    await answer(page, { fetch_library_catalog: ok(CATALOG) });
    await openLibrary(page);
    await page.locator('#templates-tab-mine').click();
    await openLibrary(page);
    assert.equal((await calls(page, 'fetch_library_catalog')).length, 2);
    assert.equal(await hidden(page, '#library-message'), true);
    assert.equal(await hidden(page, '#library-packs'), false);
  });

  test('packs are built as text, closed, with their counts and install buttons', async () => {
    const page = await openTemplates();
    await openLibrary(page);
    const packs = await page.locator('.library-pack').evaluateAll((blocks) =>
      blocks.map((b) => ({
        open: b.open,
        title: b.querySelector('.library-pack-head strong').textContent,
        count: b.querySelector('.library-pack-count').textContent,
        rows: [...b.querySelectorAll('.library-check-row')].map((r) => r.textContent),
        button: b.querySelector('button').textContent,
      })),
    );
    assert.deepEqual(packs, [
      { open: false, title: 'Doctors', count: '2 templates', rows: ['Referral', 'Note'], button: 'Install all 2' },
      { open: false, title: HOSTILE, count: '1 templates', rows: [HOSTILE], button: 'Install all 1' },
    ]);
    assert.equal(await page.locator('#library-packs > button').textContent(), 'Install selected');
    assert.ok(await noMarkupRan(page));
  });

  test('Install all: Installing…, then Installed ✓ for 2.5 s; a failure restores the label at once', async () => {
    const page = await openTemplates({}, { clock: true });
    await openLibrary(page);
    await page.locator('.library-pack summary').first().click();
    const install = page.locator('.library-pack button').first();
    await holdAnswer(page, 'install_library_pack');
    await install.click();
    assert.equal(await install.textContent(), 'Installing…');
    assert.equal(await install.isDisabled(), true);
    const refreshes = (await calls(page, 'get_templates')).length;
    await release(page, 'install_library_pack', ok('Installed 2 templates from Doctors.'));
    await settleAnswers(page);
    assert.equal(await install.textContent(), 'Installed ✓');
    assert.equal((await calls(page, 'get_templates')).length, refreshes + 1);
    assert.equal(await text(page, '#library-message'), 'Installed 2 templates from Doctors.');
    await page.clock.runFor(2499);
    assert.equal(await install.isDisabled(), true);
    await page.clock.runFor(2);
    assert.equal(await install.textContent(), 'Install all 2');
    assert.equal(await install.isDisabled(), false);

    await answer(page, { install_library_pack: no('Could not download referral.md: HTTP 404') });
    await install.click();
    await settleAnswers(page);
    assert.equal(await install.textContent(), 'Install all 2');
    assert.equal(await install.isDisabled(), false);
    assert.equal(await text(page, '#library-message'), 'Could not download referral.md: HTTP 404');
    assert.equal(await page.locator('#library-message').evaluate((e) => e.classList.contains('is-warning')), true);
    assert.deepEqual(
      (await calls(page, 'install_library_pack')).map((c) => c.args),
      [{ title: 'Doctors' }, { title: 'Doctors' }],
    );
  });

  test('Install selected: nothing ticked sends nothing; ticks go in page order, also twice; success unticks, failure keeps', async () => {
    const page = await openTemplates();
    await openLibrary(page);
    const installSelected = page.locator('#library-packs > button');
    await installSelected.click();
    assert.equal(
      await text(page, '#library-message'),
      'Tick the templates you want first, then press Install selected.',
    );
    assert.equal((await calls(page, 'install_library_selection')).length, 0);

    for (const block of await page.locator('.library-pack').all()) await block.locator('summary').click();
    const boxes = page.locator('input.library-check');
    await boxes.nth(2).check();
    await boxes.nth(1).check();
    await answer(page, { install_library_selection: no('Those templates were not found in the library.') });
    await installSelected.click();
    await settleAnswers(page);
    assert.equal(await text(page, '#library-message'), 'Those templates were not found in the library.');
    assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.checked)), [false, true, true]);
    await answer(page, { install_library_selection: ok('Installed 2 selected templates.') });
    await installSelected.click();
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'install_library_selection')).map((c) => c.args.files),
      [
        ['note.md', 'note.md'],
        ['note.md', 'note.md'],
      ],
    );
    assert.equal(await text(page, '#library-message'), 'Installed 2 selected templates.');
    assert.equal(await page.locator('#library-message').evaluate((e) => e.classList.contains('is-warning')), false);
    assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.checked)), [false, false, false]);
  });
});

describe('long template names in the active template selects', () => {
  const WORD = 'W'.repeat(300);
  // [the stored name, the label an option shows]
  const NAMES = [
    [WORD, `${'W'.repeat(39)}…`],
    [`${'é'.repeat(39)}👩‍💻👩‍💻`, `${'é'.repeat(39)}…`], // cut after whole characters, never inside one
    ['x'.repeat(40), 'x'.repeat(40)],
    ['Clinic letter', 'Clinic letter'],
  ];
  test('an option shows a bounded label; its value and tooltip keep the whole name, and choosing it stores the whole name', async () => {
    const page = await openTemplates({
      get_templates: ok(NAMES.map(([name]) => ({ name, body: 'body' }))),
      get_active_template: ok(WORD),
    });
    for (const id of ['#active-template-select', '#active-template-select-settings']) {
      const { value, label, options } = await chooserState(page, id);
      assert.deepEqual(
        options.slice(1),
        NAMES.map(([name, shown]) => [shown, name]),
        id,
      );
      assert.deepEqual([value, label], [WORD, NAMES[0][1]], `${id}: the stored choice is shown`);
    }
    await chooseTemplate(page, '#active-template-select-settings', NAMES[1][0]);
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'set_active_template')).map((c) => c.args),
      [{ name: NAMES[1][0] }],
    );
    // The select itself stays within its column.
    await page.locator('[data-panel="home"]').click();
    const overflow = await page.evaluate(
      () => document.querySelector('.content').scrollWidth - document.querySelector('.content').clientWidth,
    );
    assert.equal(overflow, 0, 'no sideways scrolling on Home');
  });
});
