// How long the Vocabulary, Snippets and Templates panels take with long lists, in headless Chromium
// with the stand-in bridge, at 1,000 and 10,000 entries: a full reload, a sort change, a search
// keystroke until its rows are drawn, adding one word until it is listed, the list reloads of the
// other two panels, and in the Snippets and Templates panels opening the panel, adding, removing
// and copying until the list shows it, with the longest task that held the page's thread meanwhile
// (a frame the page could not draw). Prints milliseconds; never fails on them.
//
//   BRINDLEX_PAGES_DEPS=$PWD/build/<b>/tests/pages/deps BRINDLEX_ASSET_MANIFEST=$PWD/build/<b>/pages/asset-manifest.json \
//     node bench/panel_lists.mjs
import { launchBrowser, startServer } from '../tests/pages/lib/harness.mjs';
import { answer, callModule, ok, openPanel } from '../tests/pages/lib/panel_steps.mjs';

// Large answers go to the page as ready JSON text, as native code sends them, so the figures leave
// out the stand-in bridge's own encoding.
const sent = (value) => ({ raw: JSON.stringify(ok(value)) });

const COUNTS = [1000, 10000];
const RUNS = 5;

const entries = (count) => {
  const words = Array.from({ length: count }, (_, i) => `Wörd ${count - i} ${'x'.repeat(i % 20)}`);
  return {
    words,
    corrections: words.map((word) => ({ from: word, to: word.toUpperCase() })),
    snippets: words.map((word) => ({ trigger: word, expansion: `${word}\n`.repeat(3) })),
    templates: words.map((word) => ({ name: word, body: `Dear ${word},\n\n…\n` })),
  };
};

// In the page: `blocked(start)` is how long the page's thread was held from `start` on (the
// handler and the layout of what it changed); `untilDrawn()` resolves once the next frame after a
// change has been drawn; `watchTasks()` starts noting the page's long tasks (over 50 ms) and
// answers a function that stops and gives the longest one's duration (0 when there was none).
const installTimers = () => {
  window.blocked = (start) => {
    document.body.getBoundingClientRect();
    return performance.now() - start;
  };
  window.untilDrawn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // Runs `start`, waits until `done()` holds and the frame after it is drawn; answers [the
  // longest task meanwhile, the time until drawn].
  window.timedAction = async (start, done) => {
    const stopWatching = window.watchTasks();
    const begun = performance.now();
    start();
    while (!done()) await new Promise((resolve) => setTimeout(resolve, 0));
    await window.untilDrawn();
    const drawn = performance.now() - begun;
    return [await stopWatching(), drawn];
  };
  window.watchTasks = () => {
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const task of list.getEntries()) longest = Math.max(longest, task.duration);
    });
    observer.observe({ type: 'longtask' });
    return async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      for (const task of observer.takeRecords()) longest = Math.max(longest, task.duration);
      observer.disconnect();
      return longest;
    };
  };
};

// The main page on `panel`, on the real clock (the figures wait for frames and timers), with the
// timers installed.
async function benchPage(browser, server, panel, answers) {
  const page = await openPanel({ browser, server }, panel, answers, { clock: false });
  await page.evaluate(installTimers);
  return page;
}

// Figures, each the median of RUNS runs of an action. An action answers its time, or [time the
// thread was held, time until drawn].
function figureList() {
  const figures = [];
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const measure = async (name, action) => {
    const times = [];
    for (let i = 0; i < RUNS; i += 1) times.push([await action(i)].flat());
    figures.push([name, times[0].map((_, k) => median(times.map((t) => t[k])))]);
  };
  return { figures, measure };
}

async function benchCount(browser, server, count) {
  const { words, corrections, snippets, templates } = entries(count);
  const page = await benchPage(browser, server, 'vocabulary', {
    get_vocabulary: sent({ words, corrections }),
    get_snippets: sent(snippets),
    get_templates: sent(templates),
    add_vocab_word: ok(null),
  });
  const { figures, measure } = figureList();
  const timedReload = (module, fn) => async () => {
    const start = await page.evaluate(() => performance.now());
    await callModule(page, module, fn);
    return (await page.evaluate(() => performance.now())) - start;
  };

  await measure('vocabulary reload (both lists)', timedReload('vocabulary_panel.js', 'loadVocabulary'));
  await measure('sort change until drawn', (i) =>
    page.evaluate(
      async (value) => {
        const select = document.getElementById('vocabulary-sort-select');
        select.value = value;
        const start = performance.now();
        select.dispatchEvent(new Event('change'));
        const held = window.blocked(start);
        await window.untilDrawn();
        return [held, performance.now() - start];
      },
      i % 2 === 0 ? 'az' : 'newest',
    ),
  );
  // Each keystroke adds a character to the search, as typing does; the last run empties it.
  await measure('search keystroke until its rows are drawn', (i) =>
    page.evaluate(
      async (value) => {
        const field = document.getElementById('vocabulary-search-input');
        field.value = value;
        const start = performance.now();
        field.dispatchEvent(new Event('input', { bubbles: true }));
        const held = window.blocked(start);
        await window.untilDrawn();
        return [held, performance.now() - start];
      },
      'wörd 1'.slice(0, i + 2),
    ),
  );
  await page.evaluate(() => {
    const field = document.getElementById('vocabulary-search-input');
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await measure('add one word until it is listed', async (i) => {
    const added = `Neu ${i}`;
    await answer(page, { get_vocabulary: sent({ words: [...words, added], corrections }) });
    return page.evaluate(async (word) => {
      const list = document.getElementById('vocabulary-words-list');
      document.getElementById('vocabulary-word-input').value = word;
      const stopWatching = window.watchTasks();
      const start = performance.now();
      document.getElementById('add-vocab-word-button').click();
      while (list.querySelector('.vocabulary-word')?.textContent !== word) await new Promise((r) => setTimeout(r, 0));
      await window.untilDrawn();
      const drawn = performance.now() - start;
      return [await stopWatching(), drawn];
    }, added);
  });
  await measure('snippets reload', timedReload('snippets_panel.js', 'refreshSnippets'));
  await measure('templates reload', timedReload('templates_panel.js', 'refreshTemplates'));
  await page.context().close();
  figures.push(...(await benchSnippetsAndTemplates(browser, server, count, snippets, templates)));
  for (const [name, [first, drawn]] of figures) {
    const held = drawn === undefined ? '' : ` (longest hold of the page's thread ${first.toFixed(1)} ms)`;
    console.log(`${count} entries: ${name}: ${(drawn ?? first).toFixed(1)} ms${held}, median of ${RUNS}`);
  }
}

// Opening the Snippets and the Templates panel from Home, and adding, removing and copying there,
// each until the list shows it.
async function benchSnippetsAndTemplates(browser, server, count, snippets, templates) {
  const page = await benchPage(browser, server, 'home', {
    get_snippets: sent(snippets),
    get_templates: sent(templates),
    save_snippet: ok(null),
    delete_snippet: ok(null),
    save_template: ok(null),
    delete_template: ok(null),
    copy_template: ok(null),
  });
  const { figures, measure } = figureList();
  const lists = [
    { panel: 'snippets', box: 'snippets-list', items: snippets, key: (s) => s.trigger, get: 'get_snippets' },
    { panel: 'templates', box: 'templates-list', items: templates, key: (t) => t.name, get: 'get_templates' },
  ];
  for (const list of lists) {
    await measure(`${list.panel}: open the panel`, () =>
      page.evaluate(
        ([panel, box]) => {
          document.querySelector('[data-panel="home"]').click();
          return window.timedAction(
            () => document.querySelector(`[data-panel="${panel}"]`).click(),
            () => document.querySelector(`#${box} .snippet-item`)?.getBoundingClientRect().height > 0,
          );
        },
        [list.panel, list.box],
      ),
    );
    await measure(`${list.panel}: add one until listed`, async (i) => {
      const added =
        list.panel === 'snippets' ? { trigger: `new ${i}`, expansion: 'text' } : { name: `new ${i}`, body: 'text' };
      await answer(page, { [list.get]: sent([...list.items, added]) });
      return page.evaluate(
        ([panel, box, size]) => {
          if (panel === 'snippets') {
            document.getElementById('snippet-trigger-input').value = 'new';
            document.getElementById('snippet-expansion-input').value = 'text';
          } else {
            document.getElementById('templates-tab-new').click();
            document.getElementById('template-name-input').value = 'new';
            document.getElementById('template-body-input').value = 'text';
          }
          const listed = () =>
            document.querySelector(`#${box} .snippet-item`)?.getAttribute('aria-setsize') === String(size);
          return window.timedAction(() => document.getElementById(`add-${panel.slice(0, -1)}-button`).click(), listed);
        },
        [list.panel, list.box, list.items.length + 1],
      );
    });
    if (list.panel === 'templates') await page.locator('#templates-tab-mine').click();
    await measure(`${list.panel}: remove the first until gone`, async (i) => {
      const left = list.items.slice(i + 1);
      await answer(page, { [list.get]: sent(left) });
      return page.evaluate(
        ([box, first]) => {
          const shownFirst = () => document.querySelector(`#${box} .snippet-trigger`)?.textContent;
          return window.timedAction(
            () => document.querySelector(`#${box} .snippet-remove-button`).click(),
            () => shownFirst() === first,
          );
        },
        [list.box, list.key(left[0])],
      );
    });
    if (list.panel === 'templates') {
      await measure('templates: copy until its label shows', (i) =>
        page.evaluate((index) => {
          const button = document.querySelectorAll('#templates-list .template-insert-button')[index];
          return window.timedAction(
            () => button.click(),
            () => button.textContent.startsWith('Copied'),
          );
        }, i),
      );
    }
  }
  await page.context().close();
  return figures;
}

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const count of COUNTS) await benchCount(browser, server, count);
} finally {
  await browser.close();
  await server.close();
}
