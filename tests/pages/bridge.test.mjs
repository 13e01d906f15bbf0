// The bridge module both pages import: invoke, listen, channel and resource over the WebKit
// message handler, with a stand-in for the native side.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, built, emit, openPage, useBrowser } from './lib/harness.mjs';

const env = useBrowser();

// Runs `fn(bridge, arg)` in the page, `bridge` being the page's own instance of the module.
async function withBridge(page, fn, arg) {
  return page.evaluate(
    async ([modulePath, source, argument]) => {
      const bridge = await import(modulePath);
      return new Function('bridge', 'arg', `return (${source})(bridge, arg);`)(bridge, argument);
    },
    [built('event.js'), fn.toString(), arg],
  );
}

// Calls invoke in the page; the outcome as {resolved} or {rejected, type}.
async function invokeIn(page, cmd, args) {
  return withBridge(
    page,
    async (bridge, [c, a]) => {
      try {
        return { resolved: await bridge.invoke(c, a) };
      } catch (e) {
        return { rejected: e, type: typeof e };
      }
    },
    [cmd, args],
  );
}

const PAYLOADS = [
  'plain',
  'quotes " and \' and `',
  'back\\slash \\" \\u0041',
  '</script><script>window.__pwned=1</script>',
  'separators \u2028 and \u2029',
  'emoji 🎙️👩‍💻 𝄞',
  '',
  0,
  -1.5,
  true,
  null,
  [1, 'two', { three: 3 }],
  { nested: { text: '<b>bold</b>', list: [] } },
];

describe('bridge module', () => {
  test('invoke resolves with the value of an ok envelope', async () => {
    const answers = {};
    PAYLOADS.forEach((p, i) => (answers[`cmd_${i}`] = { ok: true, value: p }));
    const page = await openPage(env.browser, env.server, '/hud.html', { answers });
    for (const [i, p] of PAYLOADS.entries()) {
      assert.deepEqual(await invokeIn(page, `cmd_${i}`, {}), { resolved: p });
    }
    await page.context().close();
  });

  test('invoke rejects with the bare message string', async () => {
    const messages = [
      'Could not save the provider choice.',
      'Command nope not found',
      ...PAYLOADS.filter((p) => typeof p === 'string'),
    ];
    const answers = {};
    messages.forEach((m, i) => (answers[`fail_${i}`] = { ok: false, error: m }));
    const page = await openPage(env.browser, env.server, '/hud.html', { answers });
    for (const [i, m] of messages.entries()) {
      assert.deepEqual(await invokeIn(page, `fail_${i}`, {}), { rejected: m, type: 'string' });
    }
    await page.context().close();
  });

  test('invoke sends the command name and plain JSON arguments', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html', {
      answers: { save_template: { ok: true, value: null } },
    });
    const args = { name: 'Sign-off "formal"', body: 'Best,\n\\ Me </script>', skipped: undefined, when: 3 };
    assert.deepEqual(await invokeIn(page, 'save_template', args), { resolved: null });
    await invokeIn(page, 'save_template', undefined);
    const calls = (await bridgeCalls(page)).filter((c) => c.cmd === 'save_template');
    assert.deepEqual(calls, [
      { cmd: 'save_template', args: { name: 'Sign-off "formal"', body: 'Best,\n\\ Me </script>', when: 3 } },
      { cmd: 'save_template', args: {} },
    ]);
    await page.context().close();
  });

  test('an answer that is no envelope rejects with a sentence, and so does a missing handler', async () => {
    const unreadable = 'Brindlex could not read the answer of its native side.';
    const page = await openPage(env.browser, env.server, '/hud.html', {
      answers: { not_json: { raw: 'this is not JSON' }, odd: { raw: '{"value":1}' }, nothing: { raw: null } },
    });
    assert.deepEqual(await invokeIn(page, 'not_json', {}), { rejected: unreadable, type: 'string' });
    assert.deepEqual(await invokeIn(page, 'odd', {}), { rejected: unreadable, type: 'string' });
    assert.deepEqual(await invokeIn(page, 'nothing', {}), { rejected: unreadable, type: 'string' });
    await page.evaluate(() => {
      window.webkit.messageHandlers.brindlex.postMessage = () => Promise.reject(new Error('handler gone'));
    });
    assert.deepEqual(await invokeIn(page, 'anything', {}), { rejected: 'handler gone', type: 'string' });
    await page.evaluate(() => {
      delete window.webkit;
    });
    assert.deepEqual(await invokeIn(page, 'anything', {}), {
      rejected: 'Brindlex could not reach its native side.',
      type: 'string',
    });
    await page.context().close();
  });

  test('listen registers with native code, receives payloads intact, and unlistens', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html');
    await withBridge(page, async (bridge) => {
      window.__got = [];
      window.__stop = await bridge.listen('test-event', (e) => window.__got.push(e));
    });
    for (const p of PAYLOADS) await emit(page, 'test-event', p);
    await emit(page, 'other-event', 'not for us');
    const got = await page.evaluate(() => window.__got);
    assert.deepEqual(
      got.map((e) => e.payload),
      PAYLOADS,
    );
    assert.ok(got.every((e) => e.event === 'test-event' && typeof e.id === 'number'));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const listenCall = (await bridgeCalls(page)).find(
      (c) => c.cmd === 'plugin:event|listen' && c.args.event === 'test-event',
    );
    assert.deepEqual(Object.keys(listenCall.args).sort(), ['event', 'handler', 'target']);
    assert.deepEqual(listenCall.args.target, { kind: 'Any' });

    await page.evaluate(() => window.__stop());
    await emit(page, 'test-event', 'after unlisten');
    assert.equal((await page.evaluate(() => window.__got)).length, PAYLOADS.length);
    const unlisten = (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:event|unlisten');
    assert.equal(unlisten.length, 1);
    assert.equal(unlisten[0].args.event, 'test-event');
    assert.equal(typeof unlisten[0].args.eventId, 'number');
    await page.context().close();
  });

  test('a payload that is not JSON text reaches no handler', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html');
    await withBridge(page, async (bridge) => {
      window.__got = [];
      await bridge.listen('test-event', (e) => window.__got.push(e.payload));
    });
    await page.evaluate(() => {
      window.__brindlexEmit('test-event', 'window.__pwned = 1');
      window.__brindlexEmit('test-event', { not: 'text' });
      window.__brindlexEmit('test-event', '"fine"');
    });
    assert.deepEqual(await page.evaluate(() => window.__got), ['fine']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });

  test('a failed registration rejects with the message and installs no handler', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html', {
      answers: { 'plugin:event|listen': { ok: false, error: 'Command plugin:event|listen not allowed by ACL' } },
    });
    const result = await withBridge(page, async (bridge) => {
      window.__got = [];
      try {
        await bridge.listen('test-event', (e) => window.__got.push(e));
        return 'registered';
      } catch (e) {
        return e;
      }
    });
    assert.equal(result, 'Command plugin:event|listen not allowed by ACL');
    await emit(page, 'test-event', 1);
    assert.deepEqual(await page.evaluate(() => window.__got), []);
    await page.context().close();
  });

  test('a channel hands on messages in the order native code numbered them', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html', {
      answers: { 'plugin:updater|download_and_install': { ok: true, value: null } },
    });
    const wire = await withBridge(page, async (bridge) => {
      const channel = new bridge.Channel();
      window.__messages = [];
      channel.onmessage = (m) => window.__messages.push(m);
      window.__channelId = channel.id;
      await bridge.invoke('plugin:updater|download_and_install', { onEvent: channel, rid: 7 });
      return JSON.stringify(channel);
    });
    const id = await page.evaluate(() => window.__channelId);
    assert.equal(wire, JSON.stringify(`__CHANNEL__:${id}`));
    const call = (await bridgeCalls(page)).find((c) => c.cmd === 'plugin:updater|download_and_install');
    assert.deepEqual(call.args, { onEvent: `__CHANNEL__:${id}`, rid: 7 });

    await page.evaluate((cid) => {
      const send = (index, value) => window.__brindlexChannel(cid, index, JSON.stringify(value));
      send(2, { event: 'Finished' });
      send(0, { event: 'Started', data: { contentLength: 10 } });
      send(0, { event: 'duplicate' });
      send(1, { event: 'Progress', data: { chunkLength: 10 } });
      window.__brindlexChannel(cid + 1000, 0, '"no such channel"');
    }, id);
    assert.deepEqual(
      (await page.evaluate(() => window.__messages)).map((m) => m.event),
      ['Started', 'Progress', 'Finished'],
    );
    await page.context().close();
  });

  test('a resource closes through the resources module', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html', {
      answers: { 'plugin:resources|close': { ok: true, value: null } },
    });
    const rid = await withBridge(page, async (bridge) => {
      const r = new bridge.Resource(42);
      await r.close();
      return r.rid;
    });
    assert.equal(rid, 42);
    const calls = (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:resources|close');
    assert.deepEqual(calls, [{ cmd: 'plugin:resources|close', args: { rid: 42 } }]);
    await page.context().close();
  });

  test('the native entry points cannot be replaced by page script', async () => {
    const page = await openPage(env.browser, env.server, '/hud.html');
    const replaced = await page.evaluate(() => {
      try {
        window.__brindlexEmit = () => {};
      } catch {
        // strict mode would throw; sloppy mode ignores the write
      }
      return Object.getOwnPropertyDescriptor(window, '__brindlexEmit').writable;
    });
    assert.equal(replaced, false);
    await page.context().close();
  });

  test('module preload fallback fetches each preload link once where the browser lacks support', async () => {
    const context = await env.browser.newContext();
    // Pretend the browser has no module preload support before any page script runs.
    await context.addInitScript(() => {
      const supports = DOMTokenList.prototype.supports;
      DOMTokenList.prototype.supports = function (token) {
        return token === 'modulepreload' ? false : supports.call(this, token);
      };
      window.__fetched = [];
      const realFetch = window.fetch;
      window.fetch = (url, options) => {
        window.__fetched.push([String(url), options && options.credentials]);
        return realFetch(url, options);
      };
      window.webkit = {
        messageHandlers: { brindlex: { postMessage: () => Promise.resolve('{"ok":true,"value":1}') } },
      };
    });
    const page = await context.newPage();
    await page.goto(env.server.origin + '/hud.html');
    await page.waitForFunction(() => typeof window.__brindlexEmit === 'function');
    await page.evaluate(async (href) => {
      const link = document.createElement('link');
      link.rel = 'modulepreload';
      link.href = href;
      link.crossOrigin = 'use-credentials';
      document.head.append(link);
    }, '/assets/later.js');
    await page.waitForFunction(() => window.__fetched.length >= 2, null, { polling: 20 });
    const fetched = await page.evaluate(() => window.__fetched);
    assert.deepEqual(fetched, [
      [env.server.origin + built('event.js'), 'omit'],
      [env.server.origin + '/assets/later.js', 'include'],
    ]);
    await context.close();
  });
});
