// The main window's style sheet: key computed values of the frame and the shared components, the
// hidden attribute's priority, interaction states and the layout at each breakpoint width.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { built, emit, manifest, openPage, releaseHeld, useBrowser, waitForListeners } from './lib/harness.mjs';
import { STARTUP_ANSWERS, contrast, ok } from './lib/panel_steps.mjs';

const env = useBrowser();

// Components of the style contract, apart from the panels' own markup, so that each row reads one
// known element whatever the panels hold.
const FIXTURE = `
  <div class="quick-controls"><div class="quick-control"></div><div class="quick-control"></div></div>
  <div class="vocabulary-list-toolbar"><div class="vocabulary-toolbar-control"></div><div class="vocabulary-toolbar-control"></div></div>
  <button class="record-button is-recording" type="button">Stop</button>
  <div class="status-line is-active"><span class="status-dot"></span><span>recording…</span></div>
  <button class="save-key-button" type="button" disabled>Save</button>
  <button class="add-snippet-button" type="button" disabled>Add snippet</button>
  <button class="secondary-button" type="button" disabled>Paste settings</button>
  <div class="segmented"><button class="segment is-active" type="button">Exact</button><button class="segment" type="button">Polished</button></div>
  <div class="snippet-item"><div class="snippet-content"><p class="snippet-trigger">sig</p><p class="snippet-expansion">${'a long expansion '.repeat(40)}</p></div></div>
`;

async function openStyled({ width = 1280, reducedMotion } = {}) {
  const page = await openPage(env.browser, env.server, '/index.html', { reducedMotion });
  await page.setViewportSize({ width, height: 800 });
  await waitForListeners(page, ['recording-status']);
  await page.evaluate((html) => {
    const box = document.createElement('div');
    box.id = 'style-fixture';
    box.innerHTML = html;
    document.getElementById('panel-home').append(box);
  }, FIXTURE);
  return page;
}

// Computed values, with colours written as the sheet writes them and normalised by the browser.
async function computed(page, rows) {
  return page.evaluate((list) => {
    const probe = document.createElement('i');
    document.body.append(probe);
    const colour = (value) => {
      probe.style.color = '';
      probe.style.color = value;
      return getComputedStyle(probe).color;
    };
    const out = list.map(([selector, pseudo, property, expected, isColour]) => {
      const element = document.querySelector(selector);
      const actual = element ? getComputedStyle(element, pseudo)[property] : `no element ${selector}`;
      return [`${selector}${pseudo ?? ''} ${property}`, actual, isColour ? colour(expected) : expected];
    });
    probe.remove();
    return out;
  }, rows);
}

function assertRows(results) {
  for (const [what, actual, expected] of results) assert.equal(actual, expected, what);
}

const C = true; // the expected value is a colour

const FIX = '#style-fixture';

describe('palette, type and frame', () => {
  test('key values at a wide window', async () => {
    const page = await openStyled();
    assertRows(
      await computed(page, [
        ['body', null, 'backgroundColor', '#0d1422', C],
        ['html', null, 'color', '#edf3ff', C],
        ['.titlebar h1', null, 'color', '#fff', C],
        ['.titlebar h1', null, 'fontSize', '23.2px'],
        ['#panel-home .panel-title', null, 'fontSize', '19.2px'],
        ['#panel-home .panel-title', null, 'color', '#fff', C],
        ['.brand-mark', null, 'backgroundColor', '#b9f27c', C],
        ['.brand-mark', null, 'width', '34px'],
        ['.titlebar', null, 'height', '58px'],
        ['.titlebar', null, 'backgroundColor', '#0a101ca6', C],
        ['.side-nav', null, 'width', '200px'],
        ['.side-nav', null, 'borderRightColor', '#263653', C],
        ['.nav-label', null, 'fontSize', '9.92px'],
        ['.nav-item:not(.is-active)', null, 'color', '#92a5c6', C],
        ['.nav-item:not(.is-active)', null, 'fontSize', '13.76px'],
        ['.nav-item.is-active', null, 'color', '#b9f27c', C],
        ['.nav-item.is-active', null, 'backgroundColor', '#b9f27c24', C],
        ['.nav-item.is-active', '::before', 'width', '3px'],
        ['.guide-link', null, 'color', '#b9f27c', C],
        ['.app-version', null, 'color', '#8193b0', C],
        ['.content', null, 'paddingTop', '28px'],
        ['.content', null, 'paddingLeft', '51.2px'],
        [`${FIX} .status-line.is-active .status-dot`, null, 'backgroundColor', '#b9f27c', C],
        [`${FIX} .segment.is-active`, null, 'backgroundColor', '#b9f27c', C],
        [`${FIX} .segment.is-active`, null, 'color', '#101827', C],
        [`${FIX} .snippet-expansion`, null, 'textOverflow', 'ellipsis'],
        [`${FIX} .snippet-expansion`, null, 'whiteSpace', 'nowrap'],
      ]),
    );
    const root = await page.evaluate(() => ({
      font: getComputedStyle(document.documentElement).fontFamily,
      glow: getComputedStyle(document.body).backgroundImage,
    }));
    assert.match(root.font, /^-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif$/);
    assert.match(
      root.glow,
      /^radial-gradient\(circle at 15% 10%, rgba\(59, 130, 246, 0\.16\), rgba\(0, 0, 0, 0\) 34%\)(, none)?$/,
    );
    await page.context().close();
  });

  test('panels, both banners and the error line are 720 px and centred', async () => {
    const page = await openStyled({ width: 1600 });
    const boxes = await page.evaluate(() => {
      for (const id of ['update-banner', 'api-banner', 'settings-error']) document.getElementById(id).hidden = false;
      document.getElementById('settings-error').textContent = 'x';
      const content = document.querySelector('.content');
      const style = getComputedStyle(content);
      const inner = content.getBoundingClientRect();
      const left = inner.left + parseFloat(style.paddingLeft);
      const right = inner.right - parseFloat(style.paddingRight) - (content.offsetWidth - content.clientWidth);
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { width: Math.round(r.width), centred: Math.abs(r.left - left - (right - r.right)) < 1 };
      };
      return {
        inner: Math.round(right - left),
        panel: box('#panel-home'),
        update: box('#update-banner'),
        error: box('#settings-error'),
        api: box('#api-banner'),
      };
    });
    assert.deepEqual(boxes.panel, { width: 720, centred: true });
    assert.deepEqual(boxes.update, { width: 720, centred: true });
    assert.deepEqual(boxes.error, { width: 720, centred: true });
    assert.deepEqual(boxes.api, { width: 720, centred: true });
    assert.ok(boxes.inner > 720);
    await page.context().close();
  });

  test("the hidden attribute wins over a class's display; panels show by class alone", async () => {
    const page = await openStyled();
    const shown = await page.evaluate(() => {
      const banner = document.getElementById('update-banner');
      const hiddenDisplay = getComputedStyle(banner).display;
      banner.hidden = false;
      const shownDisplay = getComputedStyle(banner).display;
      return {
        hiddenDisplay,
        shownDisplay,
        panels: [...document.querySelectorAll('section.panel')].map((p) => getComputedStyle(p).display),
      };
    });
    assert.deepEqual(shown, {
      hiddenDisplay: 'none',
      shownDisplay: 'flex',
      panels: ['block', 'none', 'none', 'none', 'none', 'none'],
    });
    await page.context().close();
  });
});

describe('interaction states', () => {
  test('disabled buttons: not-allowed and 40 % for Save and secondary, wait and 55 % for add, all greyed', async () => {
    const page = await openStyled();
    assertRows(
      await computed(page, [
        [`${FIX} .save-key-button`, null, 'cursor', 'not-allowed'],
        [`${FIX} .save-key-button`, null, 'opacity', '0.4'],
        [`${FIX} .save-key-button`, null, 'filter', 'grayscale(0.85)'],
        [`${FIX} .secondary-button`, null, 'cursor', 'not-allowed'],
        [`${FIX} .secondary-button`, null, 'opacity', '0.4'],
        [`${FIX} .add-snippet-button`, null, 'cursor', 'wait'],
        [`${FIX} .add-snippet-button`, null, 'opacity', '0.55'],
        [`${FIX} .add-snippet-button`, null, 'filter', 'grayscale(0.85)'],
      ]),
    );
    await page.context().close();
  });

  test('a hovered Stop button takes the pale accent ground, raised, with a text readable on it; reduced motion drops its transition', async () => {
    const page = await openStyled({ reducedMotion: 'reduce' });
    const rows = [
      [`${FIX} .record-button`, null, 'backgroundColor', '#d0413a', C],
      [`${FIX} .record-button`, null, 'color', '#fff', C],
      [`${FIX} .record-button`, null, 'transitionDuration', '0s'],
      [`${FIX} .segment:not(.is-active)`, null, 'transitionDuration', '0.15s, 0.15s'],
    ];
    assertRows(await computed(page, rows));
    await page.hover(`${FIX} .record-button`);
    assertRows(
      await computed(page, [
        [`${FIX} .record-button`, null, 'backgroundColor', '#cdfaa0', C],
        [`${FIX} .record-button`, null, 'color', '#101827', C],
        [`${FIX} .record-button`, null, 'transform', 'matrix(1, 0, 0, 1, 0, -1)'],
      ]),
    );
    const [text, ground] = await page
      .locator(`${FIX} .record-button`)
      .evaluate((b) => [getComputedStyle(b).color, getComputedStyle(b).backgroundColor]);
    assert.ok(
      contrast(text, ground) >= 4.5,
      `hovered Stop: ${text} on ${ground} is ${contrast(text, ground).toFixed(2)}:1`,
    );
    await page.context().close();
  });

  test('keyboard focus rings: inside navigation items, outside the Record button', async () => {
    const page = await openStyled();
    await page.locator('[data-panel="home"]').focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assertRows(
      await computed(page, [
        ['.nav-item.is-active', null, 'outlineStyle', 'solid'],
        ['.nav-item.is-active', null, 'outlineWidth', '3px'],
        ['.nav-item.is-active', null, 'outlineColor', '#79b9ff', C],
        ['.nav-item.is-active', null, 'outlineOffset', '-3px'],
      ]),
    );
    await page.locator(`${FIX} .record-button`).focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assertRows(await computed(page, [[`${FIX} .record-button`, null, 'outlineOffset', '3px']]));
    await page.context().close();
  });
});

describe('breakpoints', () => {
  const columns = (value) => value.split(' ').filter(Boolean).length;
  // [width, quick-controls columns, shell-body columns, navigation direction, group labels and version shown,
  //  content padding, vocabulary toolbar columns]
  const WIDTHS = [
    [1280, 2, 2, 'column', true, '28px 51.2px 48px', 2],
    [821, 2, 2, 'column', true, '28px 32.84px 48px', 2],
    [820, 1, 2, 'column', true, '28px 32.8px 48px', 2],
    [721, 1, 2, 'column', true, '28px 28.84px 48px', 2],
    [720, 1, 1, 'row', false, '18px 16px 32px', 2],
    [561, 1, 1, 'row', false, '18px 16px 32px', 2],
    [560, 1, 1, 'row', false, '18px 16px 32px', 1],
    [320, 1, 1, 'row', false, '18px 16px 32px', 1],
  ];
  test('the layout changes at 820, 720 and 560 px', async () => {
    const page = await openStyled();
    for (const [width, quick, body, direction, labels, padding, toolbar] of WIDTHS) {
      await page.setViewportSize({ width, height: 800 });
      const state = await page.evaluate(() => {
        const css = (selector) => getComputedStyle(document.querySelector(selector));
        const nav = document.getElementById('side-nav');
        return {
          quick: css('#style-fixture .quick-controls').gridTemplateColumns,
          body: css('.shell-body').gridTemplateColumns,
          direction: css('.side-nav').flexDirection,
          labels: css('.nav-label').display !== 'none' && css('.app-version').display !== 'none',
          padding: css('.content').padding,
          toolbar: css('#style-fixture .vocabulary-list-toolbar').gridTemplateColumns,
          navLine: [css('.side-nav').borderRightWidth, css('.side-nav').borderBottomWidth],
          guideAtEnd: (() => {
            const link = document.getElementById('guide-link').getBoundingClientRect();
            const items = [...nav.querySelectorAll('.nav-item')].map((i) => i.getBoundingClientRect());
            return items.every((i) => i.right <= link.left + 0.5);
          })(),
          singleLineItems: [...nav.querySelectorAll('.nav-item')].every(
            (i) => getComputedStyle(i).whiteSpace === 'nowrap',
          ),
        };
      });
      const what = `${width} px`;
      assert.equal(columns(state.quick), quick, `${what}: quick controls`);
      assert.equal(columns(state.body), body, `${what}: shell body`);
      assert.equal(state.direction, direction, `${what}: navigation direction`);
      assert.equal(state.labels, labels, `${what}: group labels and version line`);
      assert.equal(state.padding, padding, `${what}: content padding`);
      assert.equal(columns(state.toolbar), toolbar, `${what}: vocabulary toolbar`);
      if (direction === 'row') {
        assert.deepEqual(state.navLine, ['0px', '1px'], `${what}: the navigation line moves below it`);
        assert.ok(state.guideAtEnd, `${what}: the guide link ends the row`);
        assert.ok(state.singleLineItems, `${what}: items never wrap`);
      } else {
        assert.deepEqual(state.navLine, ['1px', '0px'], `${what}: the navigation line on its right`);
      }
    }
    await page.context().close();
  });
});

describe("the window's own sizes", () => {
  const LONG = 'x'.repeat(400);
  for (const [width, height] of [
    [840, 560],
    [1280, 800],
  ]) {
    test(`${width}×${height}: segment labels fit, the quick controls line up, the result panel keeps its distance, long texts wrap`, async () => {
      const page = await openPage(env.browser, env.server, '/index.html');
      await page.setViewportSize({ width, height });
      await waitForListeners(page, ['recording-status']);
      const cut = (selector) =>
        page.evaluate(
          (s) =>
            [...document.querySelectorAll(s)].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
          selector,
        );
      assert.deepEqual(await cut('#cleanup-toggle .segment'), [], 'cleanup mode labels');
      await page.evaluate(() => {
        for (const e of document.querySelectorAll('#cleanup-toggle .segment'))
          e.classList.toggle('is-active', e.dataset.mode === 'professional');
      });
      assert.deepEqual(await cut('#cleanup-toggle .segment'), [], 'with Professional chosen');
      await page.locator('[data-panel="ai"]').click();
      await page.evaluate(() => (document.getElementById('groq-engine-setting').hidden = false));
      assert.deepEqual(await cut('#groq-engine-toggle .segment'), [], 'Groq engine labels');
      await page.locator('[data-panel="home"]').click();

      const layout = await page.evaluate(() => {
        const box = (e) => e.getBoundingClientRect();
        const [mode, template] = document.querySelectorAll('.quick-controls .quick-label');
        const result = box(document.getElementById('result-panel'));
        const row = box(document.getElementById('result-display-toggle').closest('.launch-at-login-setting'));
        return {
          labels: [box(mode).top, box(template).top],
          controls: [
            box(document.getElementById('cleanup-toggle')).top,
            box(document.getElementById('active-template-select')).top,
          ],
          columns: getComputedStyle(document.querySelector('.quick-controls')).gridTemplateColumns.split(' ').length,
          resultGap: row.top - result.bottom,
        };
      });
      if (layout.columns === 2) {
        assert.equal(layout.labels[0], layout.labels[1], 'the two quick labels on one line');
        assert.equal(layout.controls[0], layout.controls[1], 'the segments and the select on one line');
        // A label that wraps (the web view's fonts are wider) keeps the controls in line.
        const wrapped = await page.evaluate(() => {
          const label = document.querySelector('label.quick-label');
          const oneLine = document.querySelector('p.quick-label').getBoundingClientRect().height;
          label.style.width = '6em';
          const top = (id) => document.getElementById(id).getBoundingClientRect().top;
          const lines = Math.round(label.getBoundingClientRect().height / oneLine);
          const tops = [top('cleanup-toggle'), top('active-template-select')];
          label.style.width = '';
          return { lines, tops };
        });
        assert.ok(wrapped.lines >= 2, `the template label wraps (${wrapped.lines} lines)`);
        assert.equal(wrapped.tops[0], wrapped.tops[1], 'with a wrapped label, the segments and the select on one line');
      }
      assert.ok(
        layout.resultGap >= 12,
        `the result panel and the "Show latest result" row: ${layout.resultGap} px apart`,
      );

      // One unbroken run in every line that shows outside text.
      const overflow = await page.evaluate((text) => {
        const set = (id) => {
          const e = document.getElementById(id);
          e.textContent = text;
          e.hidden = false;
        };
        for (const id of [
          'settings-error',
          'error-message',
          'result-text',
          'near-miss-text',
          'hotkey-error',
          'hotkey-current',
          'status',
        ])
          set(id);
        document.getElementById('near-miss').hidden = false;
        document.getElementById('hotkey-setting').hidden = false;
        const content = document.querySelector('.content');
        return content.scrollWidth - content.clientWidth;
      }, LONG);
      assert.equal(overflow, 0, 'no sideways scrolling on Home');
      await page.locator('[data-panel="backup"]').click();
      const backup = await page.evaluate((text) => {
        for (const id of ['backup-message', 'support-message']) {
          const e = document.getElementById(id);
          e.textContent = text;
          e.hidden = false;
        }
        const content = document.querySelector('.content');
        return content.scrollWidth - content.clientWidth;
      }, LONG);
      assert.equal(backup, 0, 'no sideways scrolling on Backup');
      await page.context().close();
    });
  }
});

describe('Home keeps its rows in place through a dictation', () => {
  const DICTATION = {
    ...STARTUP_ANSWERS,
    start_recording: ok(null),
    set_result_display: ok(null),
    stop_recording: { hold: true },
  };
  // Where the rows below the status line stand, in the content's own coordinates, and the gap
  // between the status line and the next row shown beneath it.
  const rows = (page) =>
    page.evaluate(() => {
      const content = document.querySelector('.content');
      const top = (e) => Math.round(e.getBoundingClientRect().top + content.scrollTop);
      const status = document.querySelector('.status-line').getBoundingClientRect();
      const panel = document.getElementById('result-panel');
      const below = [...document.querySelectorAll('#panel-home > *')].filter(
        (e) =>
          e.getBoundingClientRect().top >= status.bottom &&
          getComputedStyle(e).visibility !== 'hidden' &&
          e.getClientRects().length > 0,
      );
      return {
        rows: [...document.querySelectorAll('#panel-home .launch-at-login-setting')].map(top),
        gap: Math.round(below[0].getBoundingClientRect().top - status.bottom),
        panelSeen: !panel.hidden && getComputedStyle(panel).visibility !== 'hidden',
      };
    });
  const step = async (page, action) => {
    await action();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    return rows(page);
  };
  for (const [width, height] of [
    [1280, 800],
    [840, 560],
  ]) {
    test(`${width}×${height}: Record, the statuses and the result leave every row where it was`, async () => {
      const page = await openPage(env.browser, env.server, '/index.html', { answers: DICTATION, clock: false });
      await page.setViewportSize({ width, height });
      await waitForListeners(page, ['recording-status']);
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'vocabulary_reach'), null, {
        polling: 20,
      });
      const start = await rows(page);
      assert.equal(start.panelSeen, true);
      assert.ok(start.gap >= 12, `status line and result panel at start: ${start.gap} px apart`);
      const seen = [['start', start]];
      seen.push(['Record', await step(page, () => page.locator('#record-button').click())]);
      await page.waitForFunction(() => document.getElementById('status').textContent === 'recording…', null, {
        polling: 20,
      });
      seen.push(['recording', await rows(page)]);
      seen.push(['Stop', await step(page, () => page.locator('#record-button').click())]);
      seen.push(['formatting', await step(page, () => emit(page, 'recording-status', 'formatting…'))]);
      seen.push(['result', await step(page, () => emit(page, 'recording-result', 'hello'))]);
      for (const [what, state] of seen) {
        assert.deepEqual(state.rows, start.rows, `${what}: the rows below the status line`);
        assert.ok(state.gap >= 12, `${what}: the status line and the next row shown are ${state.gap} px apart`);
      }
      assert.equal(seen[2][1].panelSeen, false, 'the result panel is out of sight while recording');
      assert.equal(seen[5][1].panelSeen, true, 'the result shows');

      assert.ok(await releaseHeld(page, 'stop_recording', ok('hello')), 'the stop was sent');
      await page.waitForFunction(
        () => document.getElementById('record-button').getAttribute('aria-disabled') !== 'true',
        null,
        { polling: 20 },
      );
      assert.deepEqual((await rows(page)).rows, start.rows, 'after the stop answered');

      // With result display off the panel takes no room, and a recording moves nothing either.
      await page.locator('#result-display-toggle').uncheck();
      await page.waitForFunction(() => document.getElementById('result-panel').hidden, null, { polling: 20 });
      const off = await rows(page);
      assert.ok(off.rows[0] < start.rows[0], 'the panel gave its room back');
      await page.locator('#record-button').click();
      await page.waitForFunction(() => document.getElementById('status').textContent === 'recording…', null, {
        polling: 20,
      });
      assert.deepEqual((await rows(page)).rows, off.rows, 'a recording with results off');
      await page.context().close();
    });
  }
});

describe('style sheet', () => {
  test('loads no fonts, images, other sheets or keyframes', () => {
    const sheet = readFileSync(path.join(manifest.dist, built('main.css')), 'utf8');
    for (const banned of [/@font-face/i, /@import/i, /url\(/i, /@keyframes/i, /image-set\(/i]) {
      assert.doesNotMatch(sheet, banned);
    }
  });
});
