// The Home panel against the stand-in bridge: the Record button's states under every order of
// events and answers, the near-miss card, the settings controls and their rollback, and the
// hotkey capture.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, emit, releaseHeld, useBrowser } from './lib/harness.mjs';
import {
  answer,
  calls,
  chooserState,
  hidden,
  holdAnswer,
  no,
  noMarkupRan,
  ok,
  openMain,
  release,
  settleAnswers,
  shownText,
  text,
} from './lib/panel_steps.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1"></script>"\'\u2028\u2029🎙️ &amp;';
const ANSWERS = {
  get_provider: ok('openai'),
  api_key_status: ok({ active: 'openai', openai_set: true, groq_set: false }),
  vocabulary_reach: ok({ saved: 0, heard: 0, provider: 'openai' }),
  start_recording: ok(null),
  stop_recording: ok('hello from the button'),
  add_correction: ok(null),
  set_cleanup_mode: ok(null),
  set_result_display: ok(null),
  set_provider: ok(null),
  'plugin:autostart|enable': ok(null),
  'plugin:autostart|disable': ok(null),
  set_hotkey: ok('Ctrl+Alt+K'),
};

const env = useBrowser();

const openHome = (answers = {}, options = {}) => openMain(env, { ...ANSWERS, ...answers }, options);

async function send(page, event, payload) {
  await emit(page, event, payload);
  await settleAnswers(page);
}

async function recordState(page) {
  return page.evaluate(() => {
    const button = document.getElementById('record-button');
    const result = document.getElementById('result-panel');
    const error = document.getElementById('error-message');
    return {
      button: button.textContent,
      disabled: button.disabled || button.getAttribute('aria-disabled') === 'true',
      recording: button.classList.contains('is-recording'),
      pressed: button.getAttribute('aria-pressed'),
      status: document.getElementById('status').textContent,
      active: document.querySelector('.status-line').classList.contains('is-active'),
      result: result.hidden ? null : document.getElementById('result-text').textContent,
      error: error.hidden ? null : error.textContent,
    };
  });
}

// The button's looks, named as the states of the Record button.
const IDLE = { button: 'Record', disabled: false, recording: false, pressed: 'false' };
const WAITING = { button: 'Record', disabled: true, recording: false, pressed: 'false' };
const RECORDING = { button: 'Stop', disabled: false, recording: true, pressed: 'true' };
const RECORDING_BUSY = { button: 'Stop', disabled: true, recording: true, pressed: 'true' };
const PLACEHOLDER = 'Your last dictation will appear here.';
const NO_AUDIO = 'No audio was captured. Try recording for a little longer.';

// Steps: ['click'], ['hold', cmd], ['release', cmd, envelope], ['event', name, payload], each
// followed by what the panel shows afterwards (only the fields named).
const RECORD_CASES = [
  {
    name: 'a button dictation whose events all come before the stop answer',
    steps: [
      [['click'], { ...RECORDING, status: 'recording…', active: true, result: null }],
      [['hold', 'stop_recording'], {}],
      [['click'], { ...WAITING, status: 'transcribing…' }],
      [['event', 'recording-status', 'transcribing…'], WAITING],
      [['event', 'recording-status', 'formatting…'], { ...WAITING, status: 'formatting…' }],
      [['event', 'recording-result', 'hello from the button'], { ...WAITING, result: 'hello from the button' }],
      // "done" before the answer: the button waits for its own call.
      [['event', 'recording-status', 'done'], { ...WAITING, status: 'done', active: false }],
      [
        ['release', 'stop_recording', ok('hello from the button')],
        { ...IDLE, status: 'done', result: 'hello from the button' },
      ],
    ],
  },
  {
    name: 'a button dictation answered before its last events',
    steps: [
      [['click'], RECORDING],
      [['hold', 'stop_recording'], {}],
      [['click'], WAITING],
      [['event', 'recording-status', 'formatting…'], WAITING],
      [['release', 'stop_recording', ok('answered first')], { ...IDLE, status: 'done', result: 'answered first' }],
      [['event', 'recording-result', 'answered first'], { ...IDLE, result: 'answered first' }],
      [['event', 'recording-status', 'done'], { ...IDLE, status: 'done', result: 'answered first' }],
    ],
  },
  {
    name: 'a hotkey dictation while the page is idle',
    steps: [
      [
        ['event', 'recording-status', 'recording…'],
        { ...IDLE, status: 'recording…', active: true, result: PLACEHOLDER },
      ],
      [['event', 'recording-status', 'transcribing…'], { ...WAITING, status: 'transcribing…' }],
      [['event', 'recording-status', 'formatting…'], WAITING],
      [['event', 'recording-result', 'line one\nline two'], { ...WAITING, result: 'line one\nline two' }],
      [['event', 'recording-status', 'done'], { ...IDLE, status: 'done', result: 'line one\nline two' }],
    ],
  },
  {
    name: 'a hotkey dictation while the page records, then Stop finds no audio',
    steps: [
      [['click'], RECORDING],
      [['event', 'recording-status', 'transcribing…'], RECORDING_BUSY],
      [['event', 'recording-result', 'from the hotkey'], { ...RECORDING_BUSY, result: 'from the hotkey' }],
      [['event', 'recording-status', 'done'], { ...RECORDING, status: 'done' }],
      [['answer', 'stop_recording', no(NO_AUDIO)], {}],
      [['click'], { ...IDLE, status: 'idle', error: NO_AUDIO, result: 'from the hotkey' }],
    ],
  },
  {
    name: 'a start that fails',
    steps: [
      [
        [
          'answer',
          'start_recording',
          no('No default microphone was found. Check Microphone permission and try again.'),
        ],
        {},
      ],
      [
        ['click'],
        {
          ...IDLE,
          status: 'idle',
          result: PLACEHOLDER,
          error: 'No default microphone was found. Check Microphone permission and try again.',
        },
      ],
    ],
  },
  {
    name: 'a status that arrives while the start is pending',
    steps: [
      [['hold', 'start_recording'], {}],
      [['click'], { ...WAITING, status: 'idle' }],
      [['event', 'recording-status', 'done'], WAITING],
      [['release', 'start_recording', ok(null)], { ...RECORDING, status: 'recording…' }],
    ],
  },
  {
    name: 'a recording error while the button records',
    steps: [
      [['click'], RECORDING],
      [
        ['event', 'recording-error', { message: 'The microphone went away.' }],
        { ...IDLE, status: 'idle', error: 'The microphone went away.' },
      ],
      [['event', 'recording-error', ''], { ...IDLE, error: 'Brindlex could not finish that recording.' }],
      [['click'], { ...RECORDING, error: null }],
    ],
  },
  {
    name: 'a notice that the dictation goes on keeps the run showing',
    steps: [
      [['event', 'recording-status', 'transcribing…'], { ...WAITING, status: 'transcribing…' }],
      [
        [
          'event',
          'recording-notice',
          'Could not read snippets: denied — this dictation goes on without snippets.json.',
        ],
        {
          ...WAITING,
          status: 'transcribing…',
          error: 'Could not read snippets: denied — this dictation goes on without snippets.json.',
        },
      ],
      [['event', 'recording-status', 'formatting…'], { ...WAITING, status: 'formatting…' }],
      [['event', 'recording-result', 'Hello.'], { ...WAITING, result: 'Hello.' }],
      [
        ['event', 'recording-status', 'done'],
        {
          ...IDLE,
          status: 'done',
          result: 'Hello.',
          error: 'Could not read snippets: denied — this dictation goes on without snippets.json.',
        },
      ],
    ],
  },
  {
    name: 'a stop that fails, and the error stays until the next click',
    steps: [
      [['click'], RECORDING],
      [['answer', 'stop_recording', no('Didn\u2019t catch any speech — try speaking a little louder.')], {}],
      [['click'], { ...IDLE, status: 'idle', error: 'Didn\u2019t catch any speech — try speaking a little louder.' }],
      [
        ['event', 'recording-status', 'transcribing…'],
        { ...WAITING, error: 'Didn\u2019t catch any speech — try speaking a little louder.' },
      ],
      [
        ['event', 'recording-status', 'done'],
        { ...IDLE, error: 'Didn\u2019t catch any speech — try speaking a little louder.' },
      ],
      [['click'], { ...RECORDING, error: null }],
    ],
  },
  {
    name: 'payloads that are not texts, and an empty result',
    steps: [
      [['event', 'recording-status', 42], { ...IDLE, status: 'idle' }],
      [['event', 'recording-status', { text: 'formatting…' }], { ...IDLE, status: 'idle' }],
      [['event', 'recording-result', ['hello']], { result: PLACEHOLDER }],
      [['event', 'recording-result', ''], { result: PLACEHOLDER }],
    ],
  },
];

describe('Record button', () => {
  for (const { name, steps } of RECORD_CASES) {
    test(name, async () => {
      const page = await openHome();
      for (const [[action, ...args], expected] of steps) {
        if (action === 'click') {
          await page.locator('#record-button').click({ force: true });
          await settleAnswers(page);
        } else if (action === 'hold') {
          await holdAnswer(page, args[0]);
        } else if (action === 'release') {
          await release(page, args[0], args[1]);
        } else if (action === 'answer') {
          await answer(page, { [args[0]]: args[1] });
        } else {
          await send(page, args[0], args[1]);
        }
        const state = await recordState(page);
        const shown = Object.fromEntries(Object.keys(expected).map((key) => [key, state[key]]));
        assert.deepEqual(shown, expected, `after ${action} ${JSON.stringify(args)}`);
      }
      assert.deepEqual(page.pageErrors, []);
    });
  }

  // Where the failure stands: px from the status line to the error line, and from the error line
  // to the next row shown (the result panel's kept place would make that 180 px and more).
  const failurePlace = (page) =>
    page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const status = document.querySelector('.status-line').getBoundingClientRect();
      const next = document.getElementById('result-display-toggle').closest('.launch-at-login-setting');
      return {
        belowStatus: Math.round(box('error-message').top - status.bottom),
        toNextRow: Math.round(next.getBoundingClientRect().top - box('error-message').bottom),
      };
    });
  const failures = [
    ['a stop that fails', (page) => answer(page, { stop_recording: no(NO_AUDIO) }), ['click']],
    ['a recording error', () => {}, ['event']],
  ];
  for (const [name, prepare, steps] of failures) {
    test(`${name}: the reason right under the status line, and no hole where the result was`, async () => {
      const page = await openHome();
      await page.setViewportSize({ width: 840, height: 560 });
      await page.locator('#record-button').click({ force: true });
      await settleAnswers(page);
      await page.locator('#record-button').click({ force: true }); // a first result, so the panel has a place
      await settleAnswers(page);
      await prepare(page);
      await page.locator('#record-button').click({ force: true });
      await settleAnswers(page);
      for (const step of steps) {
        if (step === 'click') await page.locator('#record-button').click({ force: true });
        else await emit(page, 'recording-error', NO_AUDIO);
        await settleAnswers(page);
      }
      assert.deepEqual(
        { ...(await recordState(page)), result: undefined },
        { ...IDLE, status: 'idle', active: false, result: undefined, error: NO_AUDIO },
      );
      const place = await failurePlace(page);
      assert.ok(place.belowStatus >= 0 && place.belowStatus <= 16, JSON.stringify(place));
      assert.ok(place.toNextRow >= 0 && place.toNextRow <= 40, JSON.stringify(place));
    });
  }

  test('a click while a dictation is processed sends nothing; results and errors refresh the health', async () => {
    const page = await openHome();
    await send(page, 'recording-status', 'transcribing…');
    await page.locator('#record-button').click({ force: true });
    await settleAnswers(page);
    assert.equal((await calls(page, 'start_recording')).length, 0);
    const before = (await calls(page, 'get_api_health')).length;
    await send(page, 'recording-result', '');
    await send(page, 'recording-error', 'Add an OpenAI or Groq API key in AI & API.');
    assert.equal((await calls(page, 'get_api_health')).length, before + 2);
    assert.deepEqual(
      (await calls(page, 'start_recording')).map((c) => c.args),
      [],
    );
  });
});

async function nearMiss(page, heard = 'sig nature', trigger = 'signature') {
  await send(page, 'snippet-near-miss', { heard, trigger });
}

describe('near-miss card', () => {
  test('shows both texts literally, and "Remember this" saves, reloads the vocabulary, then hides', async () => {
    const page = await openHome({}, { clock: true });
    await nearMiss(page, HOSTILE, `${HOSTILE}!`);
    assert.equal(
      await text(page, '#near-miss-text'),
      `Heard "${HOSTILE}" — did you mean your snippet "${HOSTILE}!"? Remember it and Brindlex will fix it from now on.`,
    );
    assert.deepEqual(await page.locator('#near-miss-text .kbd-quote').allTextContents(), [
      `"${HOSTILE}"`,
      `"${HOSTILE}!"`,
    ]);
    assert.ok(await noMarkupRan(page));

    const vocabularyLoads = (await calls(page, 'get_vocabulary')).length;
    await page.locator('#near-miss-fix').click();
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'add_correction')).map((c) => c.args),
      [{ from: HOSTILE, to: `${HOSTILE}!` }],
    );
    assert.equal((await calls(page, 'get_vocabulary')).length, vocabularyLoads + 1);
    assert.equal(await text(page, '#near-miss-fix'), 'Saved ✓');
    assert.ok(await page.locator('#near-miss-fix').isDisabled());
    await page.clock.runFor(1599);
    assert.equal(await hidden(page, '#near-miss'), false);
    await page.clock.runFor(1);
    assert.equal(await hidden(page, '#near-miss'), true);
    assert.equal(await shownText(page, '#error-message'), null);
  });

  test('a failed save keeps the card for another try and names the failure', async () => {
    for (const [failure, shown] of [
      ['Could not save vocabulary: disk full', 'Could not save vocabulary: disk full'],
      ['', 'Brindlex could not save that correction.'],
    ]) {
      const page = await openHome({ add_correction: no(failure) });
      await nearMiss(page);
      await page.locator('#near-miss-fix').click();
      await settleAnswers(page);
      assert.equal(await shownText(page, '#error-message'), shown);
      assert.equal(await hidden(page, '#near-miss'), false);
      assert.equal(await text(page, '#near-miss-fix'), 'Remember this');
      assert.ok(await page.locator('#near-miss-fix').isEnabled());
    }
  });

  test('ignores incomplete offers; the second of two is the one stored; Ignore and a button stop hide it', async () => {
    const page = await openHome();
    for (const payload of [
      { heard: '', trigger: 'x' },
      { heard: 'x' },
      { trigger: 'x' },
      'sig',
      null,
      { heard: 1, trigger: 'x' },
    ]) {
      await send(page, 'snippet-near-miss', payload);
      assert.equal(await hidden(page, '#near-miss'), true, JSON.stringify(payload));
    }
    await nearMiss(page, 'first', 'one');
    await nearMiss(page, 'second', 'two');
    await page.locator('#near-miss-fix').click();
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'add_correction')).map((c) => c.args),
      [{ from: 'second', to: 'two' }],
    );

    await nearMiss(page, 'third', 'three');
    assert.equal(await text(page, '#near-miss-fix'), 'Remember this');
    assert.ok(await page.locator('#near-miss-fix').isEnabled());
    await page.locator('#near-miss-dismiss').click();
    assert.equal(await hidden(page, '#near-miss'), true);

    await page.locator('#record-button').click();
    await settleAnswers(page);
    await nearMiss(page);
    await page.locator('#record-button').click();
    await settleAnswers(page);
    assert.equal(await hidden(page, '#near-miss'), true);
  });

  test('a new offer that arrives while the saved card waits to hide stays shown', async () => {
    const page = await openHome({}, { clock: true });
    await nearMiss(page, 'first', 'one');
    await page.locator('#near-miss-fix').click();
    await settleAnswers(page);
    await page.clock.runFor(1000);
    await nearMiss(page, 'second', 'two');
    await page.clock.runFor(2000);
    assert.equal(await hidden(page, '#near-miss'), false);
    assert.equal(await text(page, '#near-miss-fix'), 'Remember this');
  });
});

const marked = (page) =>
  page
    .locator('#cleanup-toggle .segment')
    .evaluateAll((segments) =>
      segments.map((s) => `${s.dataset.mode}:${s.classList.contains('is-active')}:${s.getAttribute('aria-checked')}`),
    );
const MARKS = (mode) => ['exact', 'polished', 'professional'].map((m) => `${m}:${m === mode}:${m === mode}`);

describe('cleanup mode and the engine note', () => {
  test('start-up marks the stored mode; an unknown one marks Exact', async () => {
    assert.deepEqual(await marked(await openHome()), MARKS('polished'));
    assert.deepEqual(await marked(await openHome({ get_cleanup_mode: ok('shouty') })), MARKS('exact'));
    const failed = await openHome({ get_cleanup_mode: no('Could not read settings') });
    // The page as loaded marks Exact, for assistive technology too.
    assert.deepEqual(await marked(failed), MARKS('exact'));
    assert.equal(await shownText(failed, '#settings-error'), null);
  });

  test('a refused mode shows the message and marks the mode read back, or Exact', async () => {
    const cases = [
      [ok('professional'), 'professional'],
      [no('Could not read settings'), 'exact'],
    ];
    for (const [readBack, mode] of cases) {
      const page = await openHome();
      await answer(page, { set_cleanup_mode: no('Could not save the cleanup mode.'), get_cleanup_mode: readBack });
      await page.locator('[data-mode="exact"]').click();
      await settleAnswers(page);
      assert.deepEqual(await marked(page), MARKS(mode));
      assert.equal(await shownText(page, '#settings-error'), 'Could not save the cleanup mode.');
    }
    const page = await openHome({ set_cleanup_mode: no('') });
    await page.locator('#professional-mode-segment').click();
    await settleAnswers(page);
    assert.equal(await shownText(page, '#settings-error'), 'Brindlex could not update the cleanup mode.');
  });

  test('marks move only with the answer', async () => {
    const page = await openHome();
    await holdAnswer(page, 'set_cleanup_mode');
    await page.locator('#professional-mode-segment').click();
    await settleAnswers(page);
    assert.deepEqual(await marked(page), MARKS('polished'));
    await release(page, 'set_cleanup_mode', ok(null));
    assert.deepEqual(await marked(page), MARKS('professional'));
    assert.deepEqual(
      (await calls(page, 'set_cleanup_mode')).map((c) => c.args),
      [{ mode: 'professional' }],
    );
  });

  const ADVICE =
    'Professional mode works best with OpenAI: it holds your whole word list and does not invent words when you pause. ';
  const NOTE_CASES = [
    ['professional', ok({ active: 'openai', openai_set: true }), null],
    [
      'professional',
      ok({ active: 'groq', openai_set: false }),
      { text: `${ADVICE}Add an OpenAI key in AI & API. `, switchShown: false },
    ],
    ['professional', ok({ active: 'groq', openai_set: true }), { text: ADVICE, switchShown: true }],
    ['professional', no('keyring locked'), null],
    ['polished', ok({ active: 'groq', openai_set: true }), null],
    ['exact', ok({ active: 'groq', openai_set: false }), null],
  ];
  for (const [mode, status, note] of NOTE_CASES) {
    test(`engine note: ${mode} with ${JSON.stringify(status)}`, async () => {
      const page = await openHome({ get_cleanup_mode: ok(mode), api_key_status: status });
      const shown = await page.evaluate(() =>
        document.getElementById('professional-engine-note').hidden
          ? null
          : {
              text: document.getElementById('professional-engine-text').textContent,
              switchShown: !document.getElementById('professional-engine-switch').hidden,
            },
      );
      assert.deepEqual(shown, note);
    });
  }

  test('"Switch to OpenAI" sets the provider, then reloads the key status and the vocabulary', async () => {
    const page = await openHome({
      get_provider: ok('groq'),
      get_cleanup_mode: ok('professional'),
      api_key_status: ok({ active: 'groq', openai_set: true }),
    });
    assert.equal(await page.locator('#provider-select').inputValue(), 'groq');
    const before = (await bridgeCalls(page)).length;
    await page.locator('#professional-engine-switch').click();
    await settleAnswers(page);
    const after = (await bridgeCalls(page)).slice(before).map((c) => c.cmd);
    assert.deepEqual(after, ['set_provider', 'api_key_status', 'get_vocabulary', 'vocabulary_reach']);
    assert.deepEqual((await calls(page, 'set_provider')).at(-1).args, { provider: 'openai' });
    assert.equal(await text(page, '#professional-engine-text'), 'Dictation is now running on OpenAI. ');
    assert.equal(await hidden(page, '#professional-engine-switch'), true);
    assert.equal(await hidden(page, '#professional-engine-note'), false);
    assert.equal(await page.locator('#provider-select').inputValue(), 'openai');
    assert.equal(await text(page, '#key-label'), 'OpenAI API key');

    const failing = await openHome({
      get_cleanup_mode: ok('professional'),
      api_key_status: ok({ active: 'groq', openai_set: true }),
      set_provider: no(''),
    });
    await failing.locator('#professional-engine-switch').click();
    await settleAnswers(failing);
    assert.equal(await shownText(failing, '#settings-error'), 'Brindlex could not switch to OpenAI.');
    assert.ok(await failing.locator('#professional-engine-switch').isEnabled());
  });
});

describe('result display and launch at login', () => {
  test('turning results off empties and hides the panel; the next result shows it again', async () => {
    const page = await openHome();
    await send(page, 'recording-result', 'earlier text');
    await page.locator('#result-display-toggle').uncheck();
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'set_result_display')).map((c) => c.args),
      [{ show: false }],
    );
    assert.deepEqual(
      await page.evaluate(() => [
        document.getElementById('result-text').textContent,
        document.getElementById('result-panel').hidden,
      ]),
      ['', true],
    );
    await page.locator('#result-display-toggle').check();
    await settleAnswers(page);
    assert.equal(await hidden(page, '#result-panel'), true);
    await send(page, 'recording-result', 'later text');
    assert.equal(await shownText(page, '#result-text'), 'later text');
  });

  test('start-up reads both switches; a failed launch-at-login read says so', async () => {
    const page = await openHome({ get_result_display: ok(false), 'plugin:autostart|is_enabled': ok(true) });
    assert.equal(await page.locator('#result-display-toggle').isChecked(), false);
    assert.equal(await hidden(page, '#result-panel'), false);
    assert.equal(await page.locator('#launch-at-login-toggle').isChecked(), true);
    const failed = await openHome({ get_result_display: no('x'), 'plugin:autostart|is_enabled': no('') });
    assert.equal(await failed.locator('#result-display-toggle').isChecked(), true);
    assert.equal(await failed.locator('#launch-at-login-toggle').isChecked(), false);
    assert.equal(await shownText(failed, '#settings-error'), 'Brindlex could not check the launch-at-login setting.');
  });

  const TOGGLE_CASES = [
    [
      '#launch-at-login-toggle',
      false,
      'plugin:autostart|enable',
      {},
      'Could not write the autostart entry: read-only folder',
    ],
    ['#launch-at-login-toggle', true, 'plugin:autostart|disable', {}, ''],
    [
      '#result-display-toggle',
      true,
      'set_result_display',
      { show: false },
      'Could not save the result display setting.',
    ],
  ];
  for (const [box, start, command, args, failure] of TOGGLE_CASES) {
    test(`${box} from ${start}: disabled while ${command} runs, put back when it fails`, async () => {
      const page = await openHome({ 'plugin:autostart|is_enabled': ok(start) });
      await holdAnswer(page, command);
      await page.locator(box).click();
      await settleAnswers(page);
      assert.ok(await page.locator(box).isDisabled());
      assert.deepEqual(
        (await calls(page, command)).map((c) => c.args),
        [args],
      );
      await release(page, command, no(failure));
      assert.equal(await page.locator(box).isChecked(), start);
      assert.ok(await page.locator(box).isEnabled());
      const fallback =
        box === '#launch-at-login-toggle'
          ? 'Brindlex could not update the launch-at-login setting.'
          : 'Brindlex could not update the result display setting.';
      assert.equal(await shownText(page, '#settings-error'), failure || fallback);
    });
  }
});

describe('an error line comes into view', () => {
  // Where the page-wide error line sits in the scrolled content at the window's smallest size.
  const placeOf = (page) =>
    page.evaluate(() => {
      const content = document.querySelector('.content').getBoundingClientRect();
      const line = document.getElementById('settings-error').getBoundingClientRect();
      return {
        inView: line.top >= content.top && line.bottom <= content.bottom,
        scrollTop: document.querySelector('.content').scrollTop,
      };
    });

  for (const [box, command] of [
    ['#launch-at-login-toggle', 'plugin:autostart|enable'],
    ['#result-display-toggle', 'set_result_display'],
  ]) {
    test(`a failed ${box} scrolls the line above the panel into view, and nothing moves when it is in view`, async () => {
      const page = await openHome({ [command]: no('Could not save it: read-only folder') });
      await page.setViewportSize({ width: 840, height: 560 });
      await page.locator(box).scrollIntoViewIfNeeded();
      await page.evaluate(() => document.querySelector('.content').scrollBy(0, 10_000));
      assert.equal((await placeOf(page)).inView, false);
      await page.locator(box).click();
      await settleAnswers(page);
      assert.equal(await shownText(page, '#settings-error'), 'Could not save it: read-only folder');
      assert.equal((await placeOf(page)).inView, true, 'the message is where the user looks');

      await page.evaluate(() => document.querySelector('.content').scrollTo(0, 0));
      // Changed without a click, which would scroll the switch into view first.
      await page.evaluate((selector) => {
        const input = document.querySelector(selector);
        input.checked = !input.checked;
        input.dispatchEvent(new Event('change'));
      }, box);
      await settleAnswers(page);
      assert.deepEqual(await placeOf(page), { inView: true, scrollTop: 0 }, 'no jump when it is in view');
    });
  }
});

// Key events while capturing → the hotkey text sent (null: nothing sent, capture goes on or ends).
const KEY_CASES = [
  { name: 'Control, Shift and Space', keys: ['Control+Shift+Space'], spec: 'Ctrl+Shift+Space' },
  { name: 'modifiers in the fixed order', keys: ['Shift+Meta+Alt+Control+KeyA'], spec: 'Ctrl+Alt+Shift+Win+KeyA' },
  { name: 'the Super key is Win', keys: ['Meta+Digit7'], spec: 'Win+Digit7' },
  {
    name: 'a lone modifier waits, then the main key',
    keys: ['Control', 'Shift', 'Meta', 'Alt', 'Control+F8'],
    spec: 'Ctrl+F8',
    waiting: 4,
  },
  { name: 'a key without modifiers is sent as well', keys: ['KeyA'], spec: 'KeyA' },
  { name: 'Escape cancels', keys: ['Escape'], spec: null },
  { name: 'Escape cancels with Control held', keys: ['Control+Escape'], spec: null },
  {
    name: 'the physical key, not the character (AZERTY A)',
    events: [{ key: 'a', code: 'KeyQ', ctrlKey: true, altKey: true }],
    spec: 'Ctrl+Alt+KeyQ',
  },
  // The web view of the desktop reports the Super key as "OSLeft"/"OSRight", never in metaKey.
  {
    name: 'a held Super key reported only by its code',
    events: [
      { key: 'Super', code: 'OSLeft' },
      { key: 'Super', code: 'OSRight' },
      { key: 'K', code: 'KeyK', shiftKey: true },
    ],
    spec: 'Shift+Win+KeyK',
    waiting: 2,
  },
  {
    name: 'a Super key let go before the main key',
    events: [
      { key: 'Super', code: 'OSLeft' },
      { type: 'keyup', key: 'Super', code: 'OSLeft' },
      { key: 'j', code: 'KeyJ', ctrlKey: true },
    ],
    spec: 'Ctrl+KeyJ',
    waiting: 2,
  },
];

const capturing = (page) =>
  page.evaluate(() => ({
    note: !document.getElementById('hotkey-capture-note').hidden,
    button: document.getElementById('hotkey-change').textContent,
  }));

describe('hotkey capture', () => {
  test('the block shows the stored hotkey, and stays hidden for "Fn"', async () => {
    const page = await openHome();
    assert.deepEqual(
      [await text(page, '#hotkey-label'), await text(page, '#hotkey-current'), await hidden(page, '#hotkey-setting')],
      ['Ctrl+Shift+Space', 'Ctrl+Shift+Space', false],
    );
    const fn = await openHome({ get_active_hotkey: ok('Fn') });
    assert.equal(await hidden(fn, '#hotkey-setting'), true);
    const failed = await openHome({ get_active_hotkey: no('x') });
    assert.deepEqual([await text(failed, '#hotkey-label'), await hidden(failed, '#hotkey-setting')], ['Fn', true]);
  });

  for (const { name, keys, events, spec, waiting = 0 } of KEY_CASES) {
    test(`key events: ${name}`, async () => {
      const page = await openHome();
      await page.locator('#hotkey-change').click();
      assert.deepEqual(await capturing(page), { note: true, button: 'Cancel' });
      const steps = keys ?? events;
      for (const [index, step] of steps.entries()) {
        if (keys) {
          await page.keyboard.press(step);
        } else {
          await page.evaluate(
            ({ type = 'keydown', ...init }) =>
              window.dispatchEvent(new KeyboardEvent(type, { ...init, bubbles: true, cancelable: true })),
            step,
          );
        }
        await settleAnswers(page);
        if (index < waiting)
          assert.deepEqual(
            await capturing(page),
            { note: true, button: 'Cancel' },
            `still waiting after ${JSON.stringify(step)}`,
          );
      }
      assert.deepEqual(await capturing(page), { note: false, button: 'Change' });
      assert.deepEqual(
        (await calls(page, 'set_hotkey')).map((c) => c.args.spec),
        spec === null ? [] : [spec],
      );
      // The listener is gone: a later key sends nothing.
      await page.keyboard.press('Control+KeyJ');
      await settleAnswers(page);
      assert.equal((await calls(page, 'set_hotkey')).length, spec === null ? 0 : 1);
    });
  }

  test('while capturing no key reaches the page; Cancel sends nothing', async () => {
    const page = await openHome();
    await page.evaluate(() => {
      window.__keysSeen = 0;
      document.addEventListener('keydown', () => (window.__keysSeen += 1));
    });
    await page.locator('#hotkey-change').focus();
    await page.locator('#hotkey-change').click();
    await page.keyboard.press('Shift');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'hotkey-change');
    assert.equal(await page.evaluate(() => window.__keysSeen), 0);
    assert.deepEqual(
      (await calls(page, 'set_hotkey')).map((c) => c.args.spec),
      ['Tab'],
    );
    await page.locator('#hotkey-change').click();
    assert.deepEqual(await capturing(page), { note: true, button: 'Cancel' });
    await page.locator('#hotkey-change').click();
    assert.deepEqual(await capturing(page), { note: false, button: 'Change' });
    await page.keyboard.press('Control+KeyM');
    await settleAnswers(page);
    assert.equal((await calls(page, 'set_hotkey')).length, 1, 'Cancel sends nothing');
  });

  // Every way a capture ends: [what ends it, what it does to the page, whether the page ends it,
  // what the hotkey line says afterwards (null: hidden)].
  const WAIT_ENDED = 'The wait for a new shortcut ended; the shortcut is unchanged. Press Change to try again.';
  const CAPTURE_ENDS = [
    ['a key', (page) => page.keyboard.press('Control+Alt+KeyK'), true, null],
    ['Escape', (page) => page.keyboard.press('Escape'), true, null],
    ['Cancel', (page) => page.locator('#hotkey-change').click(), true, null],
    ['the window losing the focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur'))), true, null],
    ['the page going away', (page) => page.evaluate(() => window.dispatchEvent(new Event('pagehide'))), true, null],
    // The time limit, the window hidden, the page reloaded, the focus gone to another window.
    ['native code ending it', (page) => releaseHeld(page, 'begin_hotkey_capture', ok('time is up')), false, WAIT_ENDED],
  ];
  const captureCalls = async (page) =>
    (await bridgeCalls(page)).map((c) => c.cmd).filter((cmd) => /hotkey/.test(cmd) && cmd !== 'get_active_hotkey');

  for (const [name, end, byPage, said] of CAPTURE_ENDS) {
    test(`native code holds the keyboard while capturing and gets it back at ${name}`, async () => {
      const page = await openHome({ begin_hotkey_capture: { hold: true }, end_hotkey_capture: ok(null) });
      await page.locator('#hotkey-change').click();
      await settleAnswers(page);
      assert.deepEqual(await captureCalls(page), ['begin_hotkey_capture']);
      assert.deepEqual(await capturing(page), { note: true, button: 'Cancel' });
      await end(page);
      await settleAnswers(page);
      assert.deepEqual(await capturing(page), { note: false, button: 'Change' });
      assert.equal(await shownText(page, '#hotkey-error'), said);
      const sent = name === 'a key' ? ['set_hotkey'] : [];
      const ended = byPage ? ['end_hotkey_capture'] : [];
      assert.deepEqual(
        await captureCalls(page),
        ['begin_hotkey_capture', ...ended, ...sent],
        'the keyboard is given back before the new hotkey is sent',
      );
      if (byPage) await releaseHeld(page, 'begin_hotkey_capture', ok('the page ended it'));
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await settleAnswers(page);
      assert.equal((await calls(page, 'end_hotkey_capture')).length, byPage ? 1 : 0, 'nothing more is sent');
    });
  }

  test("a capture without native help still reads the keys; an earlier capture's late answer ends nothing", async () => {
    const page = await openHome({ begin_hotkey_capture: no('Command begin_hotkey_capture not found') });
    await page.locator('#hotkey-change').click();
    await settleAnswers(page);
    assert.deepEqual(await capturing(page), { note: true, button: 'Cancel' });
    await page.keyboard.press('Control+Alt+KeyK');
    await settleAnswers(page);
    assert.deepEqual(
      (await calls(page, 'set_hotkey')).map((c) => c.args.spec),
      ['Ctrl+Alt+KeyK'],
    );

    await answer(page, { begin_hotkey_capture: { hold: true }, end_hotkey_capture: ok(null) });
    await page.locator('#hotkey-change').click();
    await page.locator('#hotkey-change').click(); // Cancel
    await page.locator('#hotkey-change').click(); // a new capture
    await releaseHeld(page, 'begin_hotkey_capture', ok('the page ended it'));
    await settleAnswers(page);
    assert.deepEqual(await capturing(page), { note: true, button: 'Cancel' }, "the first capture's answer");
  });

  test('the new display form fills both labels; a refused one shows its message and keeps the old labels', async () => {
    const page = await openHome();
    await page.locator('#hotkey-change').click();
    await page.keyboard.press('Control+Alt+KeyK');
    await settleAnswers(page);
    assert.deepEqual(
      [await text(page, '#hotkey-label'), await text(page, '#hotkey-current'), await hidden(page, '#hotkey-error')],
      ['Ctrl+Alt+K', 'Ctrl+Alt+K', true],
    );

    const taken = `That shortcut is already used by another app — try another. (${HOSTILE})`;
    await answer(page, { set_hotkey: no(taken) });
    await page.locator('#hotkey-change').click();
    await page.keyboard.press('Control+Alt+KeyL');
    await settleAnswers(page);
    assert.equal(await shownText(page, '#hotkey-error'), taken);
    assert.deepEqual(
      [await text(page, '#hotkey-label'), await text(page, '#hotkey-current')],
      ['Ctrl+Alt+K', 'Ctrl+Alt+K'],
    );
    assert.equal(await shownText(page, '#settings-error'), null);
    assert.ok(await noMarkupRan(page));

    await page.locator('#hotkey-change').click();
    assert.equal(await hidden(page, '#hotkey-error'), true, 'the next Change clears the message');
    await page.keyboard.press('Escape');
    await answer(page, { set_hotkey: no('Add at least one of Ctrl, Alt or Shift.') });
    await page.locator('#hotkey-change').click();
    await page.keyboard.press('KeyA');
    await settleAnswers(page);
    assert.equal(await shownText(page, '#hotkey-error'), 'Add at least one of Ctrl, Alt or Shift.');
  });
});

describe('outside text stays text', () => {
  test('every text path of the panel', async () => {
    const page = await openHome({
      get_active_hotkey: ok(HOSTILE),
      get_templates: ok([{ name: HOSTILE, body: 'body' }]),
      get_active_template: ok(HOSTILE),
      start_recording: no(HOSTILE),
      set_cleanup_mode: no(HOSTILE),
    });
    assert.equal(await text(page, '#hotkey-label'), HOSTILE);
    assert.equal(await text(page, '#hotkey-current'), HOSTILE);
    // The option shows the name's first characters as text; value and tooltip hold all of it.
    const chooser = await chooserState(page, '#active-template-select');
    assert.deepEqual(chooser.options, [
      ['None', ''],
      [`${HOSTILE.slice(0, 39)}…`, HOSTILE],
    ]);
    assert.deepEqual([chooser.value, chooser.label], [HOSTILE, `${HOSTILE.slice(0, 39)}…`]);
    await page.locator('#record-button').click();
    await settleAnswers(page);
    assert.equal(await shownText(page, '#error-message'), HOSTILE);
    await page.locator('[data-mode="exact"]').click();
    await settleAnswers(page);
    assert.equal(await shownText(page, '#settings-error'), HOSTILE);
    await send(page, 'recording-status', HOSTILE);
    assert.equal(await text(page, '#status'), HOSTILE);
    await send(page, 'recording-result', HOSTILE);
    assert.equal(await shownText(page, '#result-text'), HOSTILE);
    await send(page, 'recording-error', { message: `${HOSTILE}?` });
    assert.equal(await shownText(page, '#error-message'), `${HOSTILE}?`);

    await answer(page, { start_recording: ok(null), stop_recording: ok(`${HOSTILE}!`) });
    await page.locator('#record-button').click();
    await settleAnswers(page);
    await page.locator('#record-button').click();
    await settleAnswers(page);
    assert.equal(await shownText(page, '#result-text'), `${HOSTILE}!`);
    assert.ok(await noMarkupRan(page));
    assert.deepEqual(page.pageErrors, []);
  });
});
