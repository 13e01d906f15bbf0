// The HUD page: pill classes and look for every status sequence, reduced motion, and what it
// never does (commands, text).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, built, emit, openPage, useBrowser, waitForListeners } from './lib/harness.mjs';

const REC = 'recording\u2026';
const TRANS = 'transcribing\u2026';
const FMT = 'formatting\u2026';

const env = useBrowser();

async function openHud(options) {
  const page = await openPage(env.browser, env.server, '/hud.html', options);
  await waitForListeners(page, ['recording-status', 'recording-ending']);
  return page;
}

// Applies a sequence of inputs: a string or other value is a "recording-status" payload,
// the object {ending: n} is a "recording-ending" event.
async function apply(page, inputs) {
  for (const input of inputs) {
    if (input && typeof input === 'object' && 'ending' in input) await emit(page, 'recording-ending', input.ending);
    else await emit(page, 'recording-status', input);
  }
}

async function pillState(page) {
  return page.evaluate(() => {
    const pill = document.querySelector('.hud-pill');
    return [...pill.classList]
      .filter((c) => c.startsWith('is-'))
      .sort()
      .join(' ');
  });
}

async function look(page) {
  return page.evaluate(() => {
    const pill = document.querySelector('.hud-pill');
    const bars = [...document.querySelectorAll('.hud-pill .bars > *')];
    const s = getComputedStyle(bars[2]);
    return {
      bars: bars.length,
      colour: s.backgroundColor,
      wave: s.animationName === 'none' ? 'still' : `${s.animationName} ${s.animationDuration}`,
      transform: s.transform,
      delays: bars.map((b) => getComputedStyle(b).animationDelay),
      pulse: getComputedStyle(pill).animationName !== 'none',
    };
  });
}

const ENDING = { ending: 30 };
const STATES = {
  Idle: [],
  Listening: [REC],
  Processing: [TRANS],
  'Listening-ending': [REC, ENDING],
  'Processing-ending': [REC, ENDING, TRANS],
  Ending: [ENDING],
};
const CLASSES = {
  Idle: '',
  Listening: 'is-listening',
  Processing: 'is-processing',
  'Listening-ending': 'is-ending is-listening',
  'Processing-ending': 'is-ending is-processing',
  Ending: 'is-ending',
};
const GREY = 'rgb(91, 101, 119)';
const GREEN = 'rgb(185, 242, 124)';
const ORANGE = 'rgb(255, 138, 43)';
const BLUE = 'rgb(121, 185, 255)';
const LOOKS = {
  Idle: { colour: GREY, wave: 'still', pulse: false },
  Listening: { colour: GREEN, wave: 'hud-wave 0.95s', pulse: false },
  'Listening-ending': { colour: ORANGE, wave: 'hud-wave 0.5s', pulse: true },
  Processing: { colour: BLUE, wave: 'hud-wave 0.6s', pulse: false },
  'Processing-ending': { colour: BLUE, wave: 'hud-wave 0.6s', pulse: true },
  Ending: { colour: GREY, wave: 'still', pulse: true },
};

// from state → input → next state
const TRANSITIONS = [
  ['Idle', { [REC]: 'Listening', [TRANS]: 'Processing', [FMT]: 'Processing', ending: 'Ending', other: 'Idle' }],
  [
    'Listening',
    { [REC]: 'Listening', [TRANS]: 'Processing', [FMT]: 'Processing', ending: 'Listening-ending', other: 'Listening' },
  ],
  [
    'Processing',
    {
      [REC]: 'Listening',
      [TRANS]: 'Processing',
      [FMT]: 'Processing',
      ending: 'Processing-ending',
      other: 'Processing',
    },
  ],
  [
    'Listening-ending',
    {
      [REC]: 'Listening',
      [TRANS]: 'Processing-ending',
      [FMT]: 'Processing-ending',
      ending: 'Listening-ending',
      other: 'Listening-ending',
    },
  ],
  [
    'Processing-ending',
    {
      [REC]: 'Listening',
      [TRANS]: 'Processing-ending',
      [FMT]: 'Processing-ending',
      ending: 'Processing-ending',
      other: 'Processing-ending',
    },
  ],
  [
    'Ending',
    { [REC]: 'Listening', [TRANS]: 'Processing-ending', [FMT]: 'Processing-ending', ending: 'Ending', other: 'Ending' },
  ],
];
// Statuses that change nothing: "done", three full stops, other texts and payloads that are no string.
const OTHER_INPUTS = [
  'done',
  'recording...',
  'transcribing...',
  'Recording\u2026',
  '',
  'idle',
  5,
  null,
  { status: REC },
  [REC],
];

describe('HUD page', () => {
  test('starts Idle with five still grey bars in a still pill', async () => {
    const page = await openHud();
    assert.equal(await pillState(page), '');
    const l = await look(page);
    assert.equal(l.bars, 5);
    assert.deepEqual({ colour: l.colour, wave: l.wave, pulse: l.pulse }, LOOKS.Idle);
    assert.equal(l.transform, 'none');
    await page.context().close();
  });

  for (const [from, next] of TRANSITIONS) {
    test(`transitions from ${from}`, async () => {
      const inputs = [
        [REC, next[REC]],
        [TRANS, next[TRANS]],
        [FMT, next[FMT]],
        [ENDING, next.ending],
        ...OTHER_INPUTS.map((o) => [o, next.other]),
      ];
      const page = await openHud();
      for (const [input, to] of inputs) {
        await page.reload();
        await waitForListeners(page, ['recording-status', 'recording-ending']);
        await apply(page, STATES[from]);
        assert.equal(await pillState(page), CLASSES[from], `reaching ${from}`);
        await apply(page, [input]);
        assert.equal(await pillState(page), CLASSES[to], `${from} + ${JSON.stringify(input)}`);
        const l = await look(page);
        assert.deepEqual({ colour: l.colour, wave: l.wave, pulse: l.pulse }, LOOKS[to], `look of ${to}`);
      }
      await page.context().close();
    });
  }

  test('the wave starts from both outer bars in to the middle one', async () => {
    const page = await openHud();
    await apply(page, [REC]);
    assert.deepEqual((await look(page)).delays, ['0s', '0.12s', '0.24s', '0.12s', '0s']);
    await page.context().close();
  });

  test('the page steps its own animations: paused, yet advancing with the clock in every moving state', async () => {
    const page = await openHud();
    const sample = () =>
      page.evaluate(() =>
        document.getAnimations().map((a) => ({ name: a.animationName, state: a.playState, time: a.currentTime })),
      );
    for (const [inputs, names] of [
      [[REC], ['hud-wave']],
      [[TRANS], ['hud-wave']],
      [[ENDING], ['hud-ending-pulse', 'hud-wave']],
      [[REC], ['hud-wave']],
    ]) {
      await apply(page, inputs);
      const first = await sample();
      await page.clock.runFor(250);
      const second = await sample();
      assert.deepEqual([...new Set(second.map((a) => a.name))].sort(), names, `animations after ${inputs}`);
      assert.ok(
        second.every((a) => a.state === 'paused'),
        `every animation is paced by the page after ${inputs}`,
      );
      for (let i = 0; i < Math.min(first.length, second.length); i += 1) {
        const moved = second[i].time - first[i].time;
        // Stepped 20 times a second: the last step of the 250 ms lands at most one frame early.
        assert.ok(moved >= 200 && moved <= 250, `${second[i].name} advanced ${moved} ms in 250 ms after ${inputs}`);
      }
    }
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test('recording-ending with any payload gives the ending look', async () => {
    const page = await openHud();
    for (const payload of [30, 0, 'soon', null]) {
      await emit(page, 'recording-ending', payload);
      assert.equal(await pillState(page), 'is-ending');
    }
    await page.context().close();
  });

  test('a warned recording keeps pulsing through processing until the next recording', async () => {
    const page = await openHud();
    await apply(page, [REC, ENDING, TRANS, FMT, 'done']);
    assert.deepEqual(await pillState(page), 'is-ending is-processing');
    assert.equal((await look(page)).pulse, true);
    await apply(page, [REC]);
    const l = await look(page);
    assert.deepEqual({ colour: l.colour, wave: l.wave, pulse: l.pulse }, LOOKS.Listening);
    await page.context().close();
  });

  test('with reduced motion the bars stand still at 0.7 of their height in every state', async () => {
    const page = await openHud({ reducedMotion: 'reduce' });
    const still = 'matrix(1, 0, 0, 0.7, 0, 0)';
    const steps = [
      [[], GREY, false],
      [[REC], GREEN, false],
      [[TRANS], BLUE, false],
      [[ENDING], BLUE, true],
      [[REC, ENDING], ORANGE, true],
    ];
    for (const [inputs, colour, pulse] of steps) {
      await apply(page, inputs);
      const l = await look(page);
      assert.equal(l.wave, 'still');
      assert.equal(l.transform, still);
      assert.equal(l.colour, colour);
      assert.equal(l.pulse, pulse, 'the ending pulse still runs');
    }
    await page.context().close();
  });

  test('a failed event registration leaves the pill Idle without a message', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html', {
      answers: { 'plugin:event|listen': { ok: false, error: 'Command plugin:event|listen not allowed by ACL' } },
    });
    await page.waitForFunction(() => window.__bridgeCalls.length >= 2, null, { polling: 20 });
    await apply(page, [REC, ENDING]);
    assert.equal(await pillState(page), '');
    assert.equal(await page.evaluate(() => document.body.innerText.trim()), '');
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test('registers the two listeners in order and calls no command', async () => {
    const page = await openHud();
    await apply(page, [REC, TRANS, ENDING, 'done']);
    const calls = await bridgeCalls(page);
    assert.deepEqual(
      calls.map((c) => [c.cmd, c.args.event, c.args.target]),
      [
        ['plugin:event|listen', 'recording-status', { kind: 'Any' }],
        ['plugin:event|listen', 'recording-ending', { kind: 'Any' }],
      ],
    );
    await page.context().close();
  });

  test('loads only its script, the bridge module and its style sheet', async () => {
    const start = env.server.requests.length;
    const page = await openHud();
    const loaded = env.server.requests.slice(start).filter((p) => p !== '/favicon.ico');
    assert.deepEqual(
      [...new Set(loaded)].sort(),
      ['/hud.html', built('hud.js'), built('event.js'), built('hud.css')].sort(),
    );
    const pill = await page.evaluate(() => {
      const p = document.querySelector('.hud-pill');
      return {
        count: document.body.children.length,
        role: p.getAttribute('role'),
        label: p.getAttribute('aria-label'),
        barsHidden: p.querySelector('.bars').getAttribute('aria-hidden'),
        pointer: getComputedStyle(p).pointerEvents,
        bodyPointer: getComputedStyle(document.body).pointerEvents,
        width: p.getBoundingClientRect().width,
        height: p.getBoundingClientRect().height,
        background: getComputedStyle(document.documentElement).backgroundColor,
      };
    });
    assert.deepEqual(pill, {
      count: 1,
      role: 'status',
      label: 'Brindlex is working',
      barsHidden: 'true',
      pointer: 'none',
      bodyPointer: 'none',
      width: 92,
      height: 42,
      background: 'rgba(0, 0, 0, 0)',
    });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});
