// The Backup and support panel against the stand-in bridge: where each answer and failure shows,
// and what is reloaded after settings were brought in.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { bridgeCalls, machineBound, releaseHeld, useBrowser } from './lib/harness.mjs';
import { answer, clearCalls, holdAnswer, no, ok, openPanel, release, settleAnswers } from './lib/panel_steps.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1"></script>"\'\u2028\u2029🎙️';
const SUMMARY = 'Imported 2 templates, 1 snippets, 3 vocabulary words and 0 corrections.';
const REFRESH = [
  'get_snippets',
  'get_templates',
  'get_vocabulary',
  'get_cleanup_mode',
  'get_provider',
  'get_groq_stt_mode',
  'api_key_status',
];

const env = useBrowser();
after(() => {
  if (fileDir) rmSync(fileDir, { recursive: true, force: true });
});

// A settings file of `size` bytes that costs neither disk nor transfer: sparse, and handed to the
// file input by its path, so the page learns its size without 16 MB crossing to the browser.
let fileDir;
function sparseFile(size) {
  fileDir ??= mkdtempSync(path.join(tmpdir(), 'brindlex-backup-test-'));
  const file = path.join(fileDir, 'Brindlex-Settings.json');
  writeFileSync(file, '');
  truncateSync(file, size);
  return file;
}

async function openBackup(answers = {}) {
  const page = await openPanel(env, 'backup', answers);
  await clearCalls(page);
  return page;
}

const commands = async (page) => (await bridgeCalls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
const line = (page, id) =>
  page
    .locator(id)
    .evaluate((e) => (e.hidden ? null : { text: e.textContent, error: e.classList.contains('is-error') }));

// The bridge rejects with the command's message text; an empty one leaves the fallback to the page.
// [button, command, where a success shows, where a failure shows (settings = the page-wide line), fallback]
const CONTROLS = [
  ['#copy-settings-button', 'copy_settings', '#backup-message', 'settings', 'Brindlex could not copy your settings.'],
  [
    '#paste-settings-button',
    'paste_settings',
    '#backup-message',
    'settings',
    'Brindlex could not bring those settings in.',
  ],
  [
    '#export-settings-button',
    'export_settings',
    '#backup-message',
    '#backup-message',
    'Brindlex could not export the settings.',
  ],
  ['#show-settings-file-button', 'show_settings_file', null, 'settings', 'Brindlex could not open the folder.'],
  [
    '#copy-report-button',
    'copy_diagnostic_report',
    '#support-message',
    '#support-message',
    'Brindlex could not build the report.',
  ],
  [
    '#send-report-button',
    'send_diagnostic_report',
    '#support-message',
    '#support-message',
    'The report could not be sent.',
  ],
];

describe('backup and support controls', () => {
  for (const [button, cmd, successLine, failureLine, fallback] of CONTROLS) {
    test(`${cmd}: the answer, its own message and the fallback go where they belong`, async () => {
      const page = await openBackup({
        [cmd]: ok(cmd === 'export_settings' ? `/home/u/Downloads/${HOSTILE}.json` : HOSTILE),
      });
      await page.locator(button).click();
      await settleAnswers(page);
      if (successLine) {
        const shown = cmd === 'export_settings' ? `Saved to /home/u/Downloads/${HOSTILE}.json` : HOSTILE;
        assert.deepEqual(await line(page, successLine), { text: shown, error: false });
      }
      assert.equal(await line(page, '#settings-error'), null);
      assert.ok(await page.evaluate(() => window.__pwned === undefined && !document.querySelector('img')));

      for (const [failure, shown] of [
        [
          'Could not save the settings file: No such file or directory',
          'Could not save the settings file: No such file or directory',
        ],
        ['', fallback],
      ]) {
        await answer(page, { [cmd]: no(failure) });
        await page.locator(button).click();
        await settleAnswers(page);
        if (failureLine === 'settings') {
          assert.deepEqual(await line(page, '#settings-error'), { text: shown, error: false });
          if (successLine)
            assert.deepEqual(
              await line(page, successLine),
              { text: HOSTILE, error: false },
              'the panel line keeps its text',
            );
        } else {
          assert.deepEqual(await line(page, failureLine), { text: shown, error: true });
        }
        assert.equal(await page.locator(button).isDisabled(), false);
      }
    });
  }

  test('a red line of an earlier action goes when the next action of the panel starts', async () => {
    const page = await openBackup({
      paste_settings: no('There is nothing copied to paste. Copy your settings on the other computer first.'),
      import_settings: ok(SUMMARY),
      export_settings: no('Could not locate the Downloads folder: none'),
      copy_diagnostic_report: no('Could not copy the report: no clipboard'),
      copy_settings: { hold: true },
    });
    await page.locator('#paste-settings-button').click();
    await settleAnswers(page);
    assert.notEqual(await line(page, '#settings-error'), null);
    await page
      .locator('#import-settings-file')
      .setInputFiles({ name: 'b.json', mimeType: 'application/json', buffer: Buffer.from('{}') });
    await page.waitForFunction(() => !document.getElementById('backup-message').hidden, null, { polling: 20 });
    await settleAnswers(page);
    assert.deepEqual(
      [await line(page, '#settings-error'), await line(page, '#backup-message')],
      [null, { text: SUMMARY, error: false }],
      'the success does not stand under the earlier failure',
    );

    await page.locator('#copy-report-button').click();
    await page.locator('#export-settings-button').click();
    await settleAnswers(page);
    assert.equal((await line(page, '#backup-message')).error, true);
    await page.locator('#copy-settings-button').click(); // held: the line is cleared as it starts
    assert.equal(await line(page, '#backup-message'), null);
    assert.deepEqual(
      await line(page, '#support-message'),
      { text: 'Could not copy the report: no clipboard', error: true },
      'the report line belongs to the report buttons',
    );
    await releaseHeld(page, 'copy_settings', ok('Settings copied.'));
    await settleAnswers(page);
    assert.deepEqual(await line(page, '#backup-message'), { text: 'Settings copied.', error: false });
  });

  test('sending shows "Sending…" while the report is on its way', async () => {
    const page = await openBackup();
    await holdAnswer(page, 'send_diagnostic_report');
    await page.locator('#send-report-button').click();
    assert.deepEqual(await line(page, '#support-message'), { text: 'Sending…', error: false });
    assert.equal(await page.locator('#send-report-button').isDisabled(), true);
    await release(page, 'send_diagnostic_report', ok('Report sent.'));
    await settleAnswers(page);
    assert.deepEqual(await line(page, '#support-message'), { text: 'Report sent.', error: false });
  });
});

describe('bringing settings in', () => {
  const STORED = {
    get_snippets: ok([]),
    get_templates: ok([]),
    get_active_template: ok(''),
    get_vocabulary: ok({ words: [], corrections: [] }),
    vocabulary_reach: ok({ reached: 0, total: 0 }),
    get_cleanup_mode: ok('professional'),
    get_provider: ok('openai'),
    get_groq_stt_mode: ok('fastest'),
    api_key_status: ok('sk-…abcd'),
  };

  test('a paste shows the summary, then reloads every panel in order', async () => {
    const page = await openBackup({ ...STORED, paste_settings: ok(SUMMARY) });
    await page.locator('#paste-settings-button').click();
    await settleAnswers(page);
    assert.deepEqual(await line(page, '#backup-message'), { text: SUMMARY, error: false });
    // The Home panel's engine note reads the key status on its own too, so that one is only
    // checked to come last.
    const sent = (await commands(page)).filter((c) => REFRESH.includes(c));
    assert.deepEqual(
      sent.filter((c) => c !== 'api_key_status'),
      REFRESH.slice(0, -1),
    );
    assert.ok(sent.lastIndexOf('api_key_status') > sent.indexOf('get_groq_stt_mode'));
    if ((await page.locator('#provider-select').count()) > 0) {
      assert.equal(await page.locator('#provider-select').inputValue(), 'openai');
    }
  });

  test('a failed provider read ends the reload quietly; the summary stays', async () => {
    const page = await openBackup({
      ...STORED,
      paste_settings: ok(SUMMARY),
      get_provider: no('Could not read the provider.'),
    });
    await page.locator('#paste-settings-button').click();
    await settleAnswers(page);
    const sent = await commands(page);
    assert.equal(sent.includes('get_groq_stt_mode'), false);
    assert.deepEqual(await line(page, '#backup-message'), { text: SUMMARY, error: false });
    assert.equal(await line(page, '#settings-error'), null);
  });

  test('a failed paste shows its message above the panels and reloads nothing', async () => {
    const page = await openBackup({
      ...STORED,
      paste_settings: no(
        'What you copied does not look like Brindlex settings. Copy them again on the other computer.',
      ),
    });
    await page.locator('#paste-settings-button').click();
    await settleAnswers(page);
    assert.deepEqual(await line(page, '#settings-error'), {
      text: 'What you copied does not look like Brindlex settings. Copy them again on the other computer.',
      error: false,
    });
    assert.deepEqual(
      (await commands(page)).filter((c) => REFRESH.includes(c)),
      [],
    );
  });

  const imports = [
    {
      name: 'a bundle, twice',
      bytes: Buffer.from('{"brindlex_settings_version":1}'),
      times: 2,
      shown: { text: SUMMARY, error: false },
      reloads: true,
    },
    {
      name: 'not a bundle',
      bytes: Buffer.from('{}'),
      reply: no('This is not an Brindlex settings file.'),
      shown: { text: 'This is not an Brindlex settings file.', error: true },
    },
    {
      name: 'not UTF-8',
      bytes: Buffer.from([0x7b, 0xff, 0xfe, 0x7d]),
      shown: { text: 'That file is not UTF-8 text.', error: true },
      sends: 0,
    },
    {
      name: 'over 16 MB',
      size: 16 * 1024 * 1024 + 1,
      shown: { text: 'That file is larger than 16 MB.', error: true },
      sends: 0,
    },
  ];
  for (const row of imports) {
    test(`importing a file: ${row.name}`, async () => {
      const page = await openBackup({ ...STORED, import_settings: row.reply ?? ok(SUMMARY) });
      const times = row.times ?? 1;
      for (let i = 0; i < times; i += 1) {
        const chosen = row.size
          ? sparseFile(row.size)
          : { name: 'Brindlex-Settings.json', mimeType: 'application/json', buffer: row.bytes };
        await page.locator('#import-settings-file').setInputFiles(chosen, { timeout: machineBound(60_000) });
        await page.waitForFunction(() => !document.getElementById('backup-message').hidden, null, { polling: 20 });
        await settleAnswers(page);
        assert.equal(await page.locator('#import-settings-file').inputValue(), '');
      }
      assert.deepEqual(await line(page, '#backup-message'), row.shown);
      const sent = (await bridgeCalls(page)).filter((c) => c.cmd === 'import_settings');
      assert.equal(sent.length, row.sends ?? times);
      if (sent.length) assert.equal(sent[0].args.content, row.bytes.toString('utf8'));
      assert.equal((await commands(page)).includes('get_snippets'), Boolean(row.reloads));
      assert.equal(await page.locator('#import-settings-button').isDisabled(), false);
    });
  }
});
