// The update flow of the main window: when checks run (fake clock), the banner's states and the
// fixed failure text. The updater itself is native; here the stand-in bridge answers for it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { bridgeCalls, emit, releaseHeld, useBrowser, waitForListeners } from './lib/harness.mjs';
import { answer, no, ok, openMain, settleAnswers } from './lib/panel_steps.mjs';

const HOUR = 3_600_000;
const INTERVAL = 14_400_000;
const OFFER = { rid: 7, currentVersion: '0.4.7', version: '0.4.8', date: null, body: 'Fixes', rawJson: {} };
const OFFERED_TEXT = 'Version 0.4.8 is ready — takes under a minute.';
const WAITING_TEXT = 'The update is installed. Brindlex restarts once the dictation in progress is delivered.';
const FAILED_TEXT =
  'The update could not be installed — please try again later, or download it from brindlex.app/download.';

const env = useBrowser();

// The main page with every start-up read answered; the update commands as each test says.
async function openUpdates(answers = {}) {
  const page = await openMain(env, { 'plugin:updater|check': ok(null), ...answers }, { clock: true });
  // Wall-clock time as on a real machine (the script only reads it when a check begins).
  await page.clock.setSystemTime(Date.parse('2026-12-16T12:00:00Z'));
  return page;
}

const checks = async (page) => (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:updater|check').length;
const focus = async (page) => {
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await settleAnswers(page);
};
async function run(page, ms) {
  await page.clock.runFor(ms);
  await settleAnswers(page);
}
const banner = (page) =>
  page.evaluate(() => {
    const now = document.getElementById('update-now-button');
    return {
      hidden: document.getElementById('update-banner').hidden,
      text: document.getElementById('update-text').textContent,
      label: now.textContent,
      nowDisabled: now.disabled,
      laterDisabled: document.getElementById('update-later-button').disabled,
    };
  });
const OFFERED = { hidden: false, text: OFFERED_TEXT, label: 'Update now', nowDisabled: false, laterDisabled: false };

async function closeClean(page) {
  assert.deepEqual(page.pageErrors, [], 'no script errors');
  assert.equal(await page.evaluate(() => document.getElementById('settings-error').hidden), true, 'no page error');
  await page.context().close();
}

describe('when checks run', () => {
  test('first after the version step at 4,000 ms, then every 4 hours from the start', async () => {
    const page = await openUpdates();
    await run(page, 3999);
    assert.equal(await checks(page), 0);
    await run(page, 1);
    const calls = (await bridgeCalls(page)).map((c) => c.cmd);
    assert.ok(calls.indexOf('plugin:app|version') < calls.indexOf('plugin:updater|check'), 'version step first');
    assert.deepEqual((await bridgeCalls(page)).find((c) => c.cmd === 'plugin:updater|check').args, {});
    assert.equal(await checks(page), 1);
    await run(page, INTERVAL - 4001);
    assert.equal(await checks(page), 1);
    await run(page, 1);
    assert.equal(await checks(page), 2, 'the interval counts from the start of the script');
    await run(page, INTERVAL);
    assert.equal(await checks(page), 3);
    await closeClean(page);
  });

  test('the first check follows a failed version step too', async () => {
    const page = await openUpdates({ 'plugin:app|version': no('version failed') });
    await run(page, 4000);
    assert.equal(await checks(page), 1);
    await closeClean(page);
  });

  test('a focus checks only more than an hour after the last check began', async () => {
    const page = await openUpdates();
    await focus(page);
    assert.equal(await checks(page), 1, 'a focus before the first check checks at once');
    await run(page, 4000);
    assert.equal(await checks(page), 2, 'the first check still runs');
    await run(page, HOUR);
    await focus(page);
    assert.equal(await checks(page), 2, 'exactly one hour is not more than one hour');
    await run(page, 1);
    await focus(page);
    assert.equal(await checks(page), 3);
    await focus(page);
    assert.equal(await checks(page), 3, 'a focus right after a check does not check again');
    await closeClean(page);
  });

  test('failed and empty checks are silent', async () => {
    for (const reply of [no('the update server answered HTTP 500'), ok(null), no('')]) {
      const page = await openUpdates({ 'plugin:updater|check': reply });
      await run(page, 4000);
      assert.equal(await checks(page), 1);
      assert.deepEqual(
        await banner(page),
        {
          hidden: true,
          text: 'A new version is available.',
          label: 'Update now',
          nowDisabled: false,
          laterDisabled: false,
        },
        JSON.stringify(reply),
      );
      await closeClean(page);
    }
  });

  test('while an update is offered neither timer nor focus checks', async () => {
    const page = await openUpdates({ 'plugin:updater|check': ok(OFFER) });
    await run(page, 4000);
    assert.deepEqual(await banner(page), OFFERED);
    await run(page, INTERVAL * 2);
    await focus(page);
    assert.equal(await checks(page), 1);
    await closeClean(page);
  });
});

describe('the banner', () => {
  test('"Update now" installs, then restarts', async () => {
    const page = await openUpdates({
      'plugin:updater|check': ok(OFFER),
      'plugin:updater|download_and_install': { hold: true },
      'plugin:process|restart': { hold: true },
    });
    await run(page, 4000);
    await page.locator('#update-now-button').click();
    await settleAnswers(page);
    assert.deepEqual(await banner(page), { ...OFFERED, label: 'Updating…', nowDisabled: true, laterDisabled: true });
    const install = (await bridgeCalls(page)).find((c) => c.cmd === 'plugin:updater|download_and_install');
    assert.equal(install.args.rid, 7);
    assert.match(install.args.onEvent, /^__CHANNEL__:\d+$/);
    assert.ok(await releaseHeld(page, 'plugin:updater|download_and_install', ok(null)));
    await settleAnswers(page);
    assert.deepEqual(await banner(page), { ...OFFERED, label: 'Restarting…', nowDisabled: true, laterDisabled: true });
    assert.deepEqual((await bridgeCalls(page)).find((c) => c.cmd === 'plugin:process|restart').args, {});
    // A dictation in progress: the restart waits for it, and the banner says so.
    await waitForListeners(page, ['update-restart-waiting']);
    await emit(page, 'update-restart-waiting', WAITING_TEXT);
    await settleAnswers(page);
    assert.deepEqual(await banner(page), {
      ...OFFERED,
      text: WAITING_TEXT,
      label: 'Restarting…',
      nowDisabled: true,
      laterDisabled: true,
    });
    await closeClean(page);
  });

  test('a failed install or restart shows the fixed text and offers the update again', async () => {
    const cases = [
      { 'plugin:updater|download_and_install': no('the package signature was refused: another key') },
      { 'plugin:updater|download_and_install': ok(null), 'plugin:process|restart': no('cannot restart') },
    ];
    for (const answers of cases) {
      const page = await openUpdates({ 'plugin:updater|check': ok(OFFER), ...answers });
      await run(page, 4000);
      await page.locator('#update-now-button').click();
      await settleAnswers(page);
      assert.deepEqual(await banner(page), { ...OFFERED, text: FAILED_TEXT }, JSON.stringify(answers));
      // Still on offer: pressing again tries again with the same update.
      await answer(page, { 'plugin:updater|download_and_install': no('again') });
      await page.locator('#update-now-button').click();
      await settleAnswers(page);
      const installs = (await bridgeCalls(page)).filter((c) => c.cmd === 'plugin:updater|download_and_install');
      assert.deepEqual(
        installs.map((c) => c.args.rid),
        [7, 7],
      );
      assert.deepEqual(await banner(page), { ...OFFERED, text: FAILED_TEXT });
      await closeClean(page);
    }
  });

  test('"Later" hides the banner; the next check offers the same version again', async () => {
    const page = await openUpdates({ 'plugin:updater|check': ok(OFFER) });
    await run(page, 4000);
    await page.locator('#update-later-button').click();
    await settleAnswers(page);
    assert.equal((await banner(page)).hidden, true);
    await run(page, INTERVAL - 4000);
    assert.equal(await checks(page), 2);
    assert.deepEqual(await banner(page), OFFERED);
    await page.locator('#update-later-button').click();
    await run(page, HOUR + 1);
    await focus(page);
    assert.equal(await checks(page), 3);
    assert.deepEqual(await banner(page), OFFERED);
    await closeClean(page);
  });

  test('the offered version is shown as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned = 1">';
    const page = await openUpdates({ 'plugin:updater|check': ok({ ...OFFER, version: hostile }) });
    await run(page, 4000);
    assert.equal((await banner(page)).text, `Version ${hostile} is ready — takes under a minute.`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await closeClean(page);
  });
});

describe('a version that could not start', () => {
  test('the notice of the restored version is shown in the settings line, the banner left alone', async () => {
    const page = await openUpdates();
    await waitForListeners(page, ['update-restored']);
    const notice = 'Brindlex 0.4.8 could not start, so 0.4.7 was restored.';
    await emit(page, 'update-restored', notice);
    await settleAnswers(page);
    assert.deepEqual(
      await page.evaluate(() => {
        const line = document.getElementById('settings-error');
        return { hidden: line.hidden, text: line.textContent };
      }),
      { hidden: false, text: notice },
    );
    assert.equal((await banner(page)).hidden, true);
    assert.deepEqual(page.pageErrors, [], 'no script errors');
    await page.context().close();
  });
});
