// Steps the page tests share: answers of the stand-in bridge, answers held back to see busy
// states, waits for the page's work, and readers of what the page shows.
import { bridgeCalls, built, openPage, releaseHeld, waitForListeners } from './harness.mjs';

export const ok = (value) => ({ ok: true, value });
export const no = (error) => ({ ok: false, error });

// The answers of every start-up read of the main page in a fresh data folder (provider Groq, no
// keys), so that a test starts from a quiet page.
export const STARTUP_ANSWERS = Object.freeze({
  get_provider: ok('groq'),
  get_cleanup_mode: ok('polished'),
  get_groq_stt_mode: ok('accurate'),
  get_result_display: ok(true),
  get_api_health: ok({ summary: '', banner: null }),
  get_active_hotkey: ok('Ctrl+Shift+Space'),
  api_key_status: ok({ active: 'groq', openai_set: false, groq_set: false, openai_masked: null, groq_masked: null }),
  'plugin:autostart|is_enabled': ok(false),
  get_snippets: ok([]),
  get_templates: ok([]),
  get_active_template: ok(''),
  get_vocabulary: ok({ words: [], corrections: [] }),
  vocabulary_reach: ok({ saved: 0, heard: 0, provider: 'groq' }),
  'plugin:app|version': ok('0.4.7'),
});

// The events the main page listens to from its first script on.
export const MAIN_EVENTS = [
  'recording-status',
  'recording-result',
  'recording-error',
  'recording-notice',
  'snippet-near-miss',
];

/**
 * Lets every answered call and the work after it run, in turns that each wait for a message-channel
 * task of the page and the promise jobs after it. Such tasks run under a paused fake clock too, so
 * no timer of the page fires meanwhile.
 */
export async function settleAnswers(page) {
  for (let i = 0; i < 12; i += 1) {
    await page.evaluate(async () => {
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
      for (let j = 0; j < 20; j += 1) await Promise.resolve();
    });
  }
}

/** Waits until the main page's start-up load has sent its last reads (the vocabulary's two) and their work has run. */
export async function settleStartup(page) {
  await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'vocabulary_reach'), null, {
    polling: 20,
  });
  await settleAnswers(page);
}

/** Opens the main page with the start-up answers (`answers` over them) and waits for its start-up load to end. */
export async function openMain(env, answers = {}, options = {}) {
  const page = await openPage(env.browser, env.server, '/index.html', {
    answers: { ...STARTUP_ANSWERS, ...answers },
    ...options,
  });
  await waitForListeners(page, MAIN_EVENTS);
  await settleStartup(page);
  return page;
}

/** Opens the main page as openMain does and shows the panel `panel` (data-panel). */
export async function openPanel(env, panel, answers = {}, options = {}) {
  const page = await openMain(env, answers, options);
  await page.locator(`[data-panel="${panel}"]`).click();
  return page;
}

/** Runs an exported function of a page module (by its source name) in the page; answers its result. */
export const callModule = (page, module, fn, ...args) =>
  page.evaluate(async ([url, name, a]) => (await import(url))[name](...a), [built(module), fn, args]);

export const answer = (page, more) => page.evaluate((a) => Object.assign(window.__bridgeAnswers, a), more);

/** Holds the calls of `cmd` unanswered until release(page, cmd, envelope). */
export const holdAnswer = (page, cmd) => answer(page, { [cmd]: { hold: true } });

// Answers the held call of `cmd`; later calls of it get the same answer.
export async function release(page, cmd, envelope) {
  if (!(await releaseHeld(page, cmd, envelope))) throw new Error(`no call of ${cmd} is held`);
  await answer(page, { [cmd]: envelope });
  await settleAnswers(page);
}

export const calls = async (page, cmd) => (await bridgeCalls(page)).filter((c) => c.cmd === cmd);
export const clearCalls = (page) => page.evaluate(() => window.__bridgeCalls.splice(0));
export const text = (page, selector) => page.locator(selector).evaluate((e) => e.textContent);
export const hidden = (page, selector) => page.locator(selector).evaluate((e) => e.hidden);
// Off for the user: disabled, or busy with its call (it keeps the focus then, and ignores activation).
export const disabled = (page, selector) =>
  page.locator(selector).evaluate((e) => e.disabled || e.getAttribute('aria-disabled') === 'true');
// The text of a line while it is shown, else null.
// A template chooser (`selector`) as it stands: its value, its label, and each entry of its list
// box as its label and its tooltip (the whole name; '' for None), read with the box opened by a
// click and closed by another.
export const chooserState = (page, selector) =>
  page.locator(selector).evaluate((chooser) => {
    chooser.click();
    const rows = [...document.getElementById(`${chooser.id}-list`).querySelectorAll('[role=option]')];
    const state = {
      value: chooser.value,
      label: chooser.textContent,
      options: rows.map((r) => [r.textContent, r.title]),
    };
    chooser.click();
    return state;
  });

// Picks `name` ('' for None) in the template chooser `selector` with clicks on it and on its entry.
export async function chooseTemplate(page, selector, name) {
  await page.locator(selector).click();
  await page.locator(`${selector}-list [role=option]`).evaluateAll((rows, wanted) => {
    rows.find((r) => r.title === wanted || (wanted === '' && r.title === '' && r.textContent === 'None')).click();
  }, name);
}

export const shownText = async (page, selector) => ((await hidden(page, selector)) ? null : text(page, selector));
export const settingsError = (page) => shownText(page, '#settings-error');

// True when nothing that came in as text was read as markup or run.
export const noMarkupRan = (page) =>
  page.evaluate(() => window.__pwned === undefined && document.querySelectorAll('img, script:not([src])').length === 0);

// Texts that would break a page that glued them into markup or script.
export const HOSTILE_TEXTS = [
  '<img src=x onerror="window.__pwned=1">',
  '</script><script>window.__pwned=1</script>',
  '"quoted" and \'single\' and `back`',
  '&amp; &lt;b&gt; stays literal',
  'line\u2028separator\u2029paragraph',
  '${window.__pwned=1} {{x}} %s',
  'emoji 🎙️ 👩‍💻 𝄞',
];

/**
 * Scrolls the long list `boxId` to `fraction` of its scrolling height and answers the rows in its
 * view as [place, text of `textSelector`, set size].
 */
export const rowsInView = (page, boxId, textSelector, fraction) =>
  page.evaluate(
    async ([id, selector, part]) => {
      const box = document.getElementById(id);
      const top = Math.round((box.scrollHeight - box.clientHeight) * part);
      if (box.scrollTop !== top) {
        const scrolled = new Promise((resolve) => box.addEventListener('scroll', resolve, { once: true }));
        box.scrollTop = top;
        await scrolled;
      }
      const visible = box.getBoundingClientRect();
      return [...box.children]
        .filter((row) => {
          const r = row.getBoundingClientRect();
          return r.bottom > visible.top && r.top < visible.bottom;
        })
        .map((row) => [
          Number(row.getAttribute('aria-posinset')),
          row.querySelector(selector).textContent,
          row.getAttribute('aria-setsize'),
        ]);
    },
    [boxId, textSelector, fraction],
  );

/**
 * Checks that every one of `count` entries of the long list `boxId` can be scrolled to, in order:
 * the rows in view at the top, a quarter, half way and the end show the entry `expected(place)`.
 */
export async function assertReachableInOrder(page, boxId, textSelector, count, expected) {
  // A box just shown gets its size, and its rows their places, with the page's next rendering.
  await page.waitForFunction((id) => document.getElementById(id).clientHeight > 0, boxId, { polling: 20 });
  for (const fraction of [0, 0.25, 0.5, 0.999, 1]) {
    const shown = await rowsInView(page, boxId, textSelector, fraction);
    if (shown.length < 3) throw new Error(`${shown.length} rows show at ${fraction} in #${boxId}`);
    for (const [place, value, size] of shown) {
      if (value !== expected(place) || size !== String(count)) {
        throw new Error(`row ${place} at ${fraction} in #${boxId} reads ${JSON.stringify([value, size])}`);
      }
    }
    if (fraction === 0 && shown[0][0] !== 1) throw new Error(`the first row in view at the top is ${shown[0][0]}`);
    if (fraction === 1 && shown.at(-1)[0] !== count)
      throw new Error(`the last row in view at the end is ${shown.at(-1)[0]}`);
  }
}

/** The long list `boxId`: its rows in the document, its height, and how far below it `formId` starts. */
export const listLayout = (page, boxId, formId) =>
  page.evaluate(
    ([id, form]) => {
      const box = document.getElementById(id).getBoundingClientRect();
      const formTop = form ? document.getElementById(form).getBoundingClientRect().top : Number.NaN;
      return {
        rowsInDocument: document.getElementById(id).children.length,
        boxHeight: box.height,
        formBelowList: formTop - box.bottom,
      };
    },
    [boxId, formId],
  );

// The WCAG contrast ratio of two computed "rgb(r, g, b)" colours.
export function contrast(a, b) {
  const luminance = (rgb) => {
    const [r, g, b2] = rgb
      .match(/\d+(\.\d+)?/g)
      .slice(0, 3)
      .map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b2;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
