// The main window page: the app's identity, a few current settings, the live dictation status and
// the near-miss offer.
import { invoke, listen } from './event.js';

const RECORDING_FALLBACK = 'Brindlex could not finish that recording.';
const CORRECTION_FALLBACK = 'Brindlex could not save that correction.';
const SETTING_FALLBACK = 'Brindlex could not read this setting.';
const VERSION_DELAY_MS = 4000;
const NEAR_MISS_SAVED_MS = 1600;

const byId = (id) => document.getElementById(id);

let pendingNearMiss = null; // {from, to}

function setStatus(text) {
  const status = byId('status');
  status.textContent = text;
  const line = status.closest('.status-line');
  if (line) line.classList.toggle('is-active', text !== 'idle' && text !== 'done');
}

function errorText(failure, fallback) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  if (failure && typeof failure.error === 'string') return failure.error;
  return fallback;
}

function showRecordingError(failure) {
  let text = typeof failure === 'string' ? failure : failure && failure.message;
  if (typeof text !== 'string' || text === '') text = RECORDING_FALLBACK;
  const area = byId('error-message');
  area.textContent = text;
  area.hidden = false;
}

// Shows a command's answer, or its failure message unchanged.
async function showValue(elementId, command) {
  const element = byId(elementId);
  try {
    const value = await invoke(command, {});
    element.textContent = typeof value === 'string' ? value : JSON.stringify(value);
    element.classList.remove('is-error');
  } catch (failure) {
    element.textContent = errorText(failure, SETTING_FALLBACK) || SETTING_FALLBACK;
    element.classList.add('is-error');
  }
}

function onRecordingStatus(event) {
  if (typeof event.payload === 'string') setStatus(event.payload);
}

function onRecordingError(event) {
  setStatus('idle');
  showRecordingError(event.payload);
}

function onRecordingResult(event) {
  const text = event.payload;
  if (typeof text !== 'string' || text === '') return;
  byId('result-text').textContent = text;
  byId('result-panel').hidden = false;
}

function quoted(text) {
  const span = document.createElement('span');
  span.className = 'kbd-quote';
  span.textContent = `"${text}"`;
  return span;
}

function onNearMiss(event) {
  const payload = event.payload;
  const heard = payload && typeof payload.heard === 'string' ? payload.heard : '';
  const trigger = payload && typeof payload.trigger === 'string' ? payload.trigger : '';
  if (heard === '' || trigger === '') return;
  pendingNearMiss = { from: heard, to: trigger };
  byId('near-miss-text').replaceChildren(
    'Heard ',
    quoted(heard),
    ' \u2014 did you mean your snippet ',
    quoted(trigger),
    '? Remember it and Brindlex will fix it from now on.',
  );
  const fix = byId('near-miss-fix');
  fix.disabled = false;
  fix.textContent = 'Remember this';
  byId('near-miss').hidden = false;
}

async function rememberNearMiss() {
  if (!pendingNearMiss) return;
  const fix = byId('near-miss-fix');
  fix.disabled = true;
  try {
    await invoke('add_correction', { from: pendingNearMiss.from, to: pendingNearMiss.to });
    fix.textContent = 'Saved \u2713';
    setTimeout(() => {
      byId('near-miss').hidden = true;
    }, NEAR_MISS_SAVED_MS);
  } catch (failure) {
    fix.disabled = false;
    fix.textContent = 'Remember this';
    showRecordingError(errorText(failure, CORRECTION_FALLBACK));
  }
}

async function listenQuietly(name, handler) {
  try {
    await listen(name, handler);
  } catch {
    // A failed registration shows no message.
  }
}

async function loadSettings() {
  await showValue('provider-value', 'get_provider');
  await showValue('cleanup-mode-value', 'get_cleanup_mode');
  await showValue('hotkey-value', 'get_active_hotkey');
}

async function showVersion() {
  try {
    const version = await invoke('plugin:app|version', {});
    byId('app-version').textContent = `Brindlex v${version}`;
  } catch {
    // The version line stays empty.
  }
}

byId('near-miss-fix').addEventListener('click', rememberNearMiss);
byId('near-miss-dismiss').addEventListener('click', () => {
  byId('near-miss').hidden = true;
});
listenQuietly('recording-status', onRecordingStatus);
listenQuietly('recording-result', onRecordingResult);
listenQuietly('recording-error', onRecordingError);
listenQuietly('snippet-near-miss', onNearMiss);
loadSettings();
setTimeout(showVersion, VERSION_DELAY_MS);
