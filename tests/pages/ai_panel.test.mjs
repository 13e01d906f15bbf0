// The AI & API panel and the provider banner, against the stand-in bridge.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, emit, useBrowser, waitForListeners } from './lib/harness.mjs';
import {
  answer,
  callModule,
  calls,
  clearCalls,
  disabled,
  hidden,
  holdAnswer,
  no,
  ok,
  openPanel,
  release,
  settingsError,
  settleAnswers,
  text,
} from './lib/panel_steps.mjs';

const DISMISSED_KEY = 'brindlex-api-banner-dismissed';
const status = (fields) => ({
  active: 'groq',
  openai_set: false,
  groq_set: false,
  openai_masked: null,
  groq_masked: null,
  ...fields,
});
// A made-up key; it is never printed by an assertion.
const FAKE_KEY = `  sk-test-${Math.random().toString(36).slice(2)}  `;

const env = useBrowser();

const openAi = (answers, options) => openPanel(env, 'ai', answers, options);
const keyStatus = (page) =>
  page.locator('#key-status').evaluate((e) => ({ text: e.textContent, set: e.classList.contains('is-set') }));
const callPanel = (page, name) => callModule(page, 'ai_panel.js', name);

describe('key status', () => {
  const rows = [
    {
      name: 'a long Groq key',
      provider: 'groq',
      answer: ok(status({ groq_set: true, groq_masked: 'gsk_…wxyz' })),
      shown: 'Groq: key saved ✓ (gsk_…wxyz)',
      set: true,
    },
    // The line is drawn in capitals; a key is case-sensitive, so its masked form is drawn as it is.
    {
      name: 'a key in both cases',
      provider: 'openai',
      answer: ok(status({ active: 'openai', openai_set: true, openai_masked: 'sk-P…AbCd' })),
      shown: 'OpenAI: key saved ✓ (sk-P…AbCd)',
      set: true,
      drawn: '(sk-P…AbCd)',
    },
    {
      name: 'a lower-case key',
      provider: 'groq',
      answer: ok(status({ groq_set: true, groq_masked: 'gsk_…cdef' })),
      shown: 'Groq: key saved ✓ (gsk_…cdef)',
      set: true,
      drawn: '(gsk_…cdef)',
    },
    {
      name: 'a short key',
      provider: 'groq',
      answer: ok(status({ groq_set: true, groq_masked: 'saved' })),
      shown: 'Groq: key saved ✓ (saved)',
      set: true,
    },
    {
      name: 'a stored key without a masked form',
      provider: 'groq',
      answer: ok(status({ groq_set: true, groq_masked: '' })),
      shown: 'Groq: key saved ✓',
      set: true,
    },
    {
      name: 'no OpenAI key',
      provider: 'openai',
      answer: ok(status({ active: 'openai', groq_set: true, groq_masked: 'saved' })),
      shown: 'OpenAI: no key set',
      set: false,
    },
    {
      name: 'the select, not the answer, names the provider',
      provider: 'groq',
      answer: ok(status({ active: 'openai', openai_set: true, openai_masked: 'sk-p…abcd' })),
      shown: 'Groq: no key set',
      set: false,
    },
    {
      name: 'a flag that is not true',
      provider: 'groq',
      answer: ok(status({ groq_set: 'yes', groq_masked: 'x' })),
      shown: 'Groq: no key set',
      set: false,
    },
    {
      name: 'an answer that is no record',
      provider: 'groq',
      answer: ok('saved'),
      shown: 'Could not check key status.',
      set: false,
      error: null,
    },
    {
      name: 'a failure with its own text',
      provider: 'groq',
      answer: no('Keyring locked'),
      shown: 'Could not check key status.',
      set: false,
      error: 'Keyring locked',
    },
    {
      name: 'a failure without text',
      provider: 'groq',
      answer: no(''),
      shown: 'Could not check key status.',
      set: false,
      error: 'Brindlex could not update the API key.',
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const page = await openAi({ get_provider: ok(row.provider), api_key_status: row.answer });
      assert.deepEqual(await keyStatus(page), { text: row.shown, set: row.set });
      // The panel switch cleared the error line: read the status again to see what it shows.
      await callPanel(page, 'refreshKeyStatus');
      assert.deepEqual(await keyStatus(page), { text: row.shown, set: row.set });
      if (row.drawn) {
        const drawn = await page.locator('#key-status').evaluate((e) => e.innerText);
        assert.ok(drawn.endsWith(row.drawn), `drawn as ${JSON.stringify(drawn)}`);
      }
      if ('error' in row) assert.equal(await settingsError(page), row.error);
      await page.context().close();
    });
  }

  test('labels and the engine block follow the selected provider', async () => {
    const page = await openAi({ get_provider: ok('openai') });
    const labels = () =>
      page.evaluate(() => ({
        label: document.getElementById('key-label').textContent,
        placeholder: document.getElementById('api-key-input').placeholder,
        engine: !document.getElementById('groq-engine-setting').hidden,
      }));
    assert.deepEqual(await labels(), {
      label: 'OpenAI API key',
      placeholder: 'Paste your OpenAI key here',
      engine: false,
    });
    await page.selectOption('#provider-select', 'groq');
    await settleAnswers(page);
    assert.deepEqual(await labels(), { label: 'Groq API key', placeholder: 'Paste your Groq key here', engine: true });
    await page.context().close();
  });
});

describe('saving and removing the key', () => {
  test('Save sends the key as typed, both buttons wait for it, and only the masked form comes back', async () => {
    const page = await openAi();
    await page.fill('#api-key-input', FAKE_KEY);
    await holdAnswer(page, 'save_api_key');
    await answer(page, { api_key_status: ok(status({ groq_set: true, groq_masked: 'sk-t…1234' })) });
    await page.click('#save-key-button');
    assert.deepEqual(
      [await disabled(page, '#save-key-button'), await disabled(page, '#clear-key-button')],
      [true, true],
    );
    const sent = await calls(page, 'save_api_key');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].args.provider, 'groq');
    assert.ok(sent[0].args.key === FAKE_KEY, 'the key goes exactly as typed');
    await release(page, 'save_api_key', ok(null));
    assert.deepEqual(
      [await disabled(page, '#save-key-button'), await disabled(page, '#clear-key-button')],
      [false, false],
    );
    assert.equal(await page.inputValue('#api-key-input'), '');
    assert.deepEqual(await keyStatus(page), { text: 'Groq: key saved ✓ (sk-t…1234)', set: true });
    const keyInPage = await page.evaluate((key) => document.documentElement.outerHTML.includes(key.trim()), FAKE_KEY);
    assert.equal(keyInPage, false, 'the key is nowhere in the page');
    await page.context().close();
  });

  const failures = [
    { name: 'a blank key', typed: '   ', answer: no('API key is empty'), shown: 'API key is empty' },
    {
      name: 'a keychain failure',
      typed: 'sk-test-x',
      answer: no('Could not save API key to the system keychain.'),
      shown: 'Could not save API key to the system keychain.',
    },
    {
      name: 'a failure without text',
      typed: 'sk-test-x',
      answer: no(''),
      shown: 'Brindlex could not update the API key.',
    },
  ];
  for (const row of failures) {
    test(`a failed save keeps the typed text: ${row.name}`, async () => {
      const page = await openAi({ save_api_key: row.answer });
      await clearCalls(page);
      await page.fill('#api-key-input', row.typed);
      await page.click('#save-key-button');
      await settleAnswers(page);
      assert.equal(await settingsError(page), row.shown);
      assert.equal(await page.inputValue('#api-key-input'), row.typed);
      assert.equal((await calls(page, 'api_key_status')).length, 0);
      assert.equal(await disabled(page, '#save-key-button'), false);
      await page.context().close();
    });
  }

  test('Remove key sends the provider alone, empties the field and shows the new status', async () => {
    const page = await openAi({
      get_provider: ok('openai'),
      api_key_status: ok(status({ openai_set: true, openai_masked: 'saved' })),
    });
    assert.deepEqual(await keyStatus(page), { text: 'OpenAI: key saved ✓ (saved)', set: true });
    await page.fill('#api-key-input', 'half typed');
    await holdAnswer(page, 'clear_api_key');
    await answer(page, { api_key_status: ok(status({})) });
    await page.click('#clear-key-button');
    assert.deepEqual(
      [await disabled(page, '#save-key-button'), await disabled(page, '#clear-key-button')],
      [true, true],
    );
    await release(page, 'clear_api_key', ok(null));
    assert.deepEqual(
      (await calls(page, 'clear_api_key')).map((c) => c.args),
      [{ provider: 'openai' }],
    );
    assert.equal(await page.inputValue('#api-key-input'), '');
    assert.deepEqual(await keyStatus(page), { text: 'OpenAI: no key set', set: false });
    assert.deepEqual(
      [await disabled(page, '#save-key-button'), await disabled(page, '#clear-key-button')],
      [false, false],
    );
    await page.context().close();
  });

  test('a failed removal shows its message and enables both buttons', async () => {
    const page = await openAi({ clear_api_key: no('Could not remove API key from the system keychain.') });
    await page.click('#clear-key-button');
    await settleAnswers(page);
    assert.equal(await settingsError(page), 'Could not remove API key from the system keychain.');
    assert.deepEqual(
      [await disabled(page, '#save-key-button'), await disabled(page, '#clear-key-button')],
      [false, false],
    );
    await page.context().close();
  });
});

describe('provider and engine', () => {
  test('a provider change saves it, then shows that provider\u2019s key status', async () => {
    const page = await openAi({
      set_provider: ok(null),
      api_key_status: ok(status({ openai_set: true, openai_masked: 'sk-a…zzzz' })),
    });
    await page.evaluate(() => {
      const line = document.getElementById('settings-error');
      line.textContent = 'old';
      line.hidden = false;
    });
    await clearCalls(page);
    await page.selectOption('#provider-select', 'openai');
    await settleAnswers(page);
    const sent = (await bridgeCalls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
    assert.deepEqual(sent, ['set_provider', 'api_key_status']);
    assert.deepEqual((await calls(page, 'set_provider'))[0].args, { provider: 'openai' });
    assert.deepEqual(await keyStatus(page), { text: 'OpenAI: key saved ✓ (sk-a…zzzz)', set: true });
    assert.equal(await settingsError(page), null);
    await page.context().close();
  });

  test('a failed provider change keeps the choice and its labels and reads no status', async () => {
    const page = await openAi({ set_provider: no('Could not save the provider choice.') });
    await clearCalls(page);
    await page.selectOption('#provider-select', 'openai');
    await settleAnswers(page);
    assert.equal(await settingsError(page), 'Could not save the provider choice.');
    assert.equal(await page.inputValue('#provider-select'), 'openai');
    assert.equal(await text(page, '#key-label'), 'OpenAI API key');
    assert.equal((await calls(page, 'api_key_status')).length, 0);
    await page.context().close();
  });

  const engineRows = [
    { stored: 'fastest', marked: 'fastest' },
    { stored: 'accurate', marked: 'accurate' },
    { stored: 'something else', marked: 'accurate' },
  ];
  for (const row of engineRows) {
    test(`the stored engine "${row.stored}" marks ${row.marked}`, async () => {
      const page = await openAi({ get_groq_stt_mode: ok(row.stored) });
      const marked = await page
        .locator('#groq-engine-toggle .segment.is-active')
        .evaluateAll((s) => s.map((e) => e.dataset.mode));
      assert.deepEqual(marked, [row.marked]);
      // Assistive technology hears the same choice.
      const pressed = await page
        .locator('#groq-engine-toggle .segment')
        .evaluateAll((s) => s.map((e) => [e.dataset.mode, e.getAttribute('aria-checked')]));
      assert.deepEqual(pressed, [
        ['fastest', String(row.marked === 'fastest')],
        ['accurate', String(row.marked === 'accurate')],
      ]);
      await page.context().close();
    });
  }

  test('an engine click marks at once; a failed save leaves the mark and shows the message', async () => {
    const page = await openAi({ set_groq_stt_mode: no('Could not save the Groq engine choice.') });
    await holdAnswer(page, 'set_groq_stt_mode');
    await page.click('#groq-engine-toggle [data-mode="fastest"]');
    const marked = () =>
      page.locator('#groq-engine-toggle .segment.is-active').evaluateAll((s) => s.map((e) => e.dataset.mode));
    assert.deepEqual(await marked(), ['fastest']);
    assert.deepEqual(
      await page
        .locator('#groq-engine-toggle .segment[aria-checked="true"]')
        .evaluateAll((s) => s.map((e) => e.dataset.mode)),
      ['fastest'],
    );
    await release(page, 'set_groq_stt_mode', no(''));
    assert.deepEqual(
      (await calls(page, 'set_groq_stt_mode')).map((c) => c.args),
      [{ mode: 'fastest' }],
    );
    assert.deepEqual(await marked(), ['fastest']);
    assert.equal(await settingsError(page), 'Brindlex could not save the Groq engine choice.');
    await page.context().close();
  });
});

describe('key links', () => {
  const links = [
    {
      id: '#get-groq-key-link',
      url: 'https://console.groq.com/keys',
      fallback: 'Brindlex could not open the Groq console.',
    },
    {
      id: '#get-openai-key-link',
      url: 'https://platform.openai.com/api-keys',
      fallback: 'Brindlex could not open the OpenAI dashboard.',
    },
  ];
  for (const link of links) {
    test(`${link.id} opens through the opener and stays on the page`, async () => {
      const page = await openAi({ 'plugin:opener|open_url': ok(null) });
      const before = page.url();
      await page.click(link.id);
      await settleAnswers(page);
      assert.deepEqual(
        (await calls(page, 'plugin:opener|open_url')).map((c) => c.args),
        [{ url: link.url }],
      );
      assert.equal(page.url(), before);
      await answer(page, { 'plugin:opener|open_url': no('') });
      await page.click(link.id);
      await settleAnswers(page);
      assert.equal(await settingsError(page), link.fallback);
      await page.context().close();
    });
  }
});

describe('health note and provider banner', () => {
  const OUT =
    'Your Groq free allowance looks used up for now — dictation is running on your OpenAI key. It refills on Groq\u2019s schedule — details at console.groq.com.';
  const rows = [
    { name: 'both null', health: { summary: null, banner: null }, dismissed: null, note: null, banner: null },
    {
      name: 'a summary only',
      health: { summary: 'Heads-up: your backup OpenAI key is out of credit.', banner: null },
      dismissed: null,
      note: 'Heads-up: your backup OpenAI key is out of credit.',
      banner: null,
    },
    {
      name: 'a banner never dismissed',
      health: { summary: null, banner: OUT },
      dismissed: null,
      note: null,
      banner: OUT,
    },
    {
      name: 'the banner that was dismissed',
      health: { summary: null, banner: OUT },
      dismissed: OUT,
      note: null,
      banner: null,
    },
    {
      name: 'another banner than the dismissed one',
      health: { summary: null, banner: OUT },
      dismissed: 'Your Groq key was not accepted — check it in AI & API.',
      note: null,
      banner: OUT,
    },
    {
      name: 'a dismissed text differing in case only',
      health: { summary: null, banner: OUT },
      dismissed: OUT.toUpperCase(),
      note: null,
      banner: OUT,
    },
    { name: 'an empty banner', health: { summary: '', banner: '' }, dismissed: null, note: null, banner: null },
    {
      name: 'fields that are no texts',
      health: { summary: 7, banner: { text: 'x' } },
      dismissed: null,
      note: null,
      banner: null,
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const page = await openAi();
      await page.evaluate(
        ([key, value]) => (value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value)),
        [DISMISSED_KEY, row.dismissed],
      );
      await answer(page, { get_api_health: ok(row.health) });
      await callPanel(page, 'refreshApiHealth');
      const seen = async (id) =>
        (await hidden(page, id)) ? null : text(page, id === '#api-banner' ? '#api-banner-text' : id);
      assert.equal(await seen('#api-health-note'), row.note);
      assert.equal(await seen('#api-banner'), row.banner);
      await page.context().close();
    });
  }

  test('Dismiss remembers the text: the same banner stays hidden after a reload, a new one shows', async () => {
    const page = await openAi({ get_api_health: ok({ summary: null, banner: OUT }) });
    assert.equal(await hidden(page, '#api-banner'), false);
    await page.click('#api-banner-dismiss');
    assert.equal(await hidden(page, '#api-banner'), true);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), DISMISSED_KEY), OUT);
    await callPanel(page, 'refreshApiHealth');
    assert.equal(await hidden(page, '#api-banner'), true);
    await answer(page, { get_api_health: ok({ summary: null, banner: 'Groq is not responding right now.' }) });
    await callPanel(page, 'refreshApiHealth');
    assert.equal(await hidden(page, '#api-banner'), false);
    assert.equal(await text(page, '#api-banner-text'), 'Groq is not responding right now.');
    await page.context().close();
  });

  test('a failed health read changes nothing and says nothing', async () => {
    const page = await openAi({ get_api_health: ok({ summary: 'note stays', banner: OUT }) });
    await answer(page, { get_api_health: no('Could not read API health: poisoned') });
    await callPanel(page, 'refreshApiHealth');
    assert.equal(await text(page, '#api-health-note'), 'note stays');
    assert.equal(await hidden(page, '#api-banner'), false);
    assert.equal(await settingsError(page), null);
    await page.context().close();
  });
});

describe('a change the keyring finished after its save answered', () => {
  test('a save answered as failed that landed after all: the status is read again and shows the key', async () => {
    const page = await openAi({ save_api_key: no('Could not save API key to the system keychain.') });
    await waitForListeners(page, ['setting-changed']);
    await page.fill('#api-key-input', 'sk-test-late');
    await page.click('#save-key-button');
    await settleAnswers(page);
    assert.deepEqual(await keyStatus(page), { text: 'Groq: no key set', set: false });
    await answer(page, { api_key_status: ok(status({ groq_set: true, groq_masked: 'saved' })) });
    await emit(page, 'setting-changed', 'groq_api_key');
    await settleAnswers(page);
    assert.deepEqual(await keyStatus(page), { text: 'Groq: key saved ✓ (saved)', set: true });
    await page.context().close();
  });

  // Which reads each setting's change sends again; a key the page does not show sends none.
  const rows = [
    { key: 'openai_api_key', reads: ['api_key_status', 'get_api_health'] },
    { key: 'active_provider', reads: ['get_provider', 'api_key_status', 'get_api_health'] },
    { key: 'cleanup_mode', reads: ['get_cleanup_mode'] },
    { key: 'groq_stt_mode', reads: ['get_groq_stt_mode'] },
    { key: 'show_latest_result', reads: ['get_result_display'] },
    { key: 'windows_hotkey_spec', reads: ['get_active_hotkey'] },
    { key: 'active_template', reads: ['get_templates', 'get_active_template'] },
    { key: 'constructor', reads: [] },
    { key: 'no_such_setting', reads: [] },
  ];
  for (const row of rows) {
    test(`"${row.key}" changed late`, async () => {
      const page = await openAi();
      await waitForListeners(page, ['setting-changed']);
      await clearCalls(page);
      await emit(page, 'setting-changed', row.key);
      await settleAnswers(page);
      const sent = (await bridgeCalls(page)).map((c) => c.cmd);
      assert.deepEqual(sent, row.reads);
      assert.equal(await settingsError(page), null);
      await page.context().close();
    });
  }
});
