// How long the Vocabulary and Snippets panels take to show 10,000-entry lists: a full reload, a
// sort change and a search keystroke, in headless Chromium with the stand-in bridge. Prints
// milliseconds; never fails on them.
//
//   BRINDLEX_PAGES_DEPS=$PWD/build/<b>/tests/pages/deps BRINDLEX_ASSET_MANIFEST=$PWD/build/<b>/pages/asset-manifest.json \
//     node bench/panel_lists.mjs
import { launchBrowser, startServer } from '../tests/pages/lib/harness.mjs';
import { callModule, ok, openPanel } from '../tests/pages/lib/panel_steps.mjs';

const COUNT = 10000;
const words = Array.from({ length: COUNT }, (_, i) => `Wörd ${COUNT - i} ${'x'.repeat(i % 20)}`);
const corrections = words.map((word) => ({ from: word, to: word.toUpperCase() }));
const snippets = words.map((word) => ({ trigger: word, expansion: `${word}\n`.repeat(3) }));

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await openPanel(browser, server, 'vocabulary', {
    get_vocabulary: ok({ words, corrections }),
    get_snippets: ok(snippets),
  });
  const timed = (script) => page.evaluate(script);
  const runs = 5;
  const figures = {};
  const measure = async (name, action) => {
    const times = [];
    for (let i = 0; i < runs; i += 1) times.push(await action(i));
    times.sort((a, b) => a - b);
    figures[name] = times[Math.floor(runs / 2)];
  };
  await measure('vocabulary reload (both lists)', async () => {
    const start = await timed(() => performance.now());
    await callModule(page, 'vocabulary_panel.js', 'loadVocabulary');
    return (await timed(() => performance.now())) - start;
  });
  await measure('sort change (both lists)', (i) =>
    timed((value) => {
      const select = document.getElementById('vocabulary-sort-select');
      select.value = value;
      const start = performance.now();
      select.dispatchEvent(new Event('change'));
      return performance.now() - start;
    }, i % 2 === 0 ? 'az' : 'newest'),
  );
  await measure('search keystroke (both lists)', (i) =>
    timed((value) => {
      const field = document.getElementById('vocabulary-search-input');
      field.value = value;
      const start = performance.now();
      field.dispatchEvent(new Event('input'));
      return performance.now() - start;
    }, i % 2 === 0 ? 'wörd 1' : ''),
  );
  await measure('snippets reload', async () => {
    const start = await timed(() => performance.now());
    await callModule(page, 'snippets_panel.js', 'refreshSnippets');
    return (await timed(() => performance.now())) - start;
  });
  for (const [name, ms] of Object.entries(figures)) console.log(`${name}: ${ms.toFixed(1)} ms (median of ${runs}, ${COUNT} entries)`);
} finally {
  await browser.close();
  await server.close();
}
