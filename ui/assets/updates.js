// Update checks and the update banner. A check runs 4 s after start (after the version step),
// every 4 hours from the start of the script, and when the window gains focus more than an
// hour after the last check began. While an update is on offer no check runs.
import { Channel, invoke, listen } from './event.js';
import { byId, showSettingsError } from './page_ops.js';

export const UPDATE_CHECK_INTERVAL_MS = 14_400_000;
export const UPDATE_FOCUS_RECHECK_MS = 3_600_000;
const DOWNLOAD_PAGE = 'brindlex.app/download';
const INSTALL_FAILED_TEXT = `The update could not be installed — please try again later, or download it from ${DOWNLOAD_PAGE}.`;

let pendingUpdate = null;
let lastUpdateCheckAt = 0;

function setButtons(enabled, label) {
  const now = byId('update-now-button');
  const later = byId('update-later-button');
  if (now) {
    now.disabled = !enabled;
    now.textContent = label;
  }
  if (later) later.disabled = !enabled;
}

export async function checkForUpdate() {
  if (pendingUpdate) return;
  lastUpdateCheckAt = Date.now();
  let update;
  try {
    update = await invoke('plugin:updater|check', {});
  } catch {
    return; // a failed check is silent; the next timer or focus tries again
  }
  if (!update || pendingUpdate) return;
  pendingUpdate = update;
  byId('update-text').textContent = `Version ${update.version} is ready — takes under a minute.`;
  byId('update-banner').hidden = false;
}

export async function installPendingUpdate() {
  if (!pendingUpdate) return;
  setButtons(false, 'Updating…');
  try {
    await invoke('plugin:updater|download_and_install', { onEvent: new Channel(), rid: pendingUpdate.rid });
    setButtons(false, 'Restarting…');
    await invoke('plugin:process|restart');
  } catch {
    setButtons(true, 'Update now');
    byId('update-text').textContent = INSTALL_FAILED_TEXT;
  }
}

function later() {
  byId('update-banner').hidden = true;
  pendingUpdate = null;
}

// At script start: the buttons, the interval timer, the focus rule, the one notice of a
// version that could not start and was replaced by the one before it, and the restart's wait.
export function wireUpdates() {
  listen('update-restored', ({ payload }) => {
    if (typeof payload === 'string' && payload !== '') showSettingsError(payload);
  }).catch(() => {});
  // The restart waits for a dictation in progress: the banner says so until it happens.
  listen('update-restart-waiting', ({ payload }) => {
    if (typeof payload === 'string' && payload !== '') byId('update-text').textContent = payload;
  }).catch(() => {});
  byId('update-now-button')?.addEventListener('click', installPendingUpdate);
  byId('update-later-button')?.addEventListener('click', later);
  setInterval(checkForUpdate, UPDATE_CHECK_INTERVAL_MS);
  window.addEventListener('focus', () => {
    if (Date.now() - lastUpdateCheckAt > UPDATE_FOCUS_RECHECK_MS) checkForUpdate();
  });
}

// After the version step: the first check.
export function startUpdateChecks() {
  checkForUpdate();
}
