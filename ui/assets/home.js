// Home panel: the Record button and what every dictation shows (status line, latest result, error
// line, the near-miss offer), and the settings changed most often (cleanup mode, result display,
// launch at login, the dictation hotkey). Every outside text is put in as text.
import { invoke } from './event.js';
import {
  byId,
  clearRecordingError,
  clearSettingsError,
  errorText,
  latestWins,
  setStatus,
  showRecordingError,
  showSettingsError,
} from './page_ops.js';
import { refreshApiHealth, refreshKeyStatus, showProvider, updateProviderLabels } from './ai_panel.js';
import { loadVocabulary } from './vocabulary_panel.js';

const CORRECTION_FALLBACK = 'Brindlex could not save that correction.';
const MODE_FALLBACK = 'Brindlex could not update the cleanup mode.';
const SWITCH_FALLBACK = 'Brindlex could not switch to OpenAI.';
const RESULT_DISPLAY_FALLBACK = 'Brindlex could not update the result display setting.';
const LOGIN_UPDATE_FALLBACK = 'Brindlex could not update the launch-at-login setting.';
const LOGIN_READ_FALLBACK = 'Brindlex could not check the launch-at-login setting.';
const HOTKEY_FALLBACK = 'Brindlex could not change the dictation shortcut.';
const CAPTURE_WAIT_ENDED = 'The wait for a new shortcut ended; the shortcut is unchanged. Press Change to try again.';
const ENGINE_ADVICE =
  'Professional mode works best with OpenAI: it holds your whole word list and does not invent words when you pause. ';
const ENGINE_ADVICE_NO_KEY = `${ENGINE_ADVICE}Add an OpenAI key in AI & API. `;
const ENGINE_SWITCHED = 'Dictation is now running on OpenAI. ';
const NEAR_MISS_SAVED_MS = 1600;
const MODES = ['exact', 'polished', 'professional'];
const BUSY_STATUSES = ['transcribing…', 'formatting…'];
const IDLE_STATUSES = ['done', 'idle'];
// Held alone these only wait for the main key. The web view names the Super key "OSLeft" or
// "OSRight" and does not report it in `metaKey`, so the capture also follows its own presses.
const SUPER_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);
const LONE_MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
  ...SUPER_CODES,
]);

const isText = (value) => typeof value === 'string';

// One turn per setting shown here: a read's answer is dropped once a newer read or the user's own
// change of the same setting has begun (see latestWins).
const modeTurn = latestWins();
const engineNoteTurn = latestWins();
const resultDisplayTurn = latestWins();
const launchAtLoginTurn = latestWins();

// ---- Record button and dictation events ----

// `isRecording`: a recording started with the button runs. `isBusy`: a dictation is processed.
// The button's own start and stop calls also keep it disabled until they answer, so a status that
// arrives before the answer cannot let a second click through.
const recording = { isRecording: false, isBusy: false, callPending: false };
let pendingNearMiss = null; // {from, to}
let nearMissTimer = null;

function renderRecordButton() {
  const button = byId('record-button');
  button.textContent = recording.isRecording ? 'Stop' : 'Record';
  button.classList.toggle('is-recording', recording.isRecording);
  button.setAttribute('aria-pressed', recording.isRecording ? 'true' : 'false');
  button.disabled = recording.isBusy || recording.callPending;
}

function showResult(text) {
  byId('result-text').textContent = text;
  byId('result-panel').hidden = false;
}

// Hidden while a recording runs, a shown result panel keeps its place, so the rows below it stay
// where they are; turning result display off lets it go (see changeResultDisplay).
function hideResultForRecording() {
  const panel = byId('result-panel');
  if (!panel.hidden) panel.classList.add('keeps-place');
  panel.hidden = true;
}

function hideNearMiss() {
  if (nearMissTimer !== null) {
    clearTimeout(nearMissTimer);
    nearMissTimer = null;
  }
  byId('near-miss').hidden = true;
}

async function startRecording() {
  recording.callPending = true;
  renderRecordButton();
  try {
    await invoke('start_recording', {});
    recording.isRecording = true;
    hideResultForRecording();
    setStatus('recording…');
  } catch (failure) {
    setStatus('idle');
    showRecordingError(failure);
  } finally {
    recording.callPending = false;
    renderRecordButton();
  }
}

async function stopRecording() {
  hideNearMiss();
  recording.isRecording = false;
  recording.isBusy = true;
  recording.callPending = true;
  renderRecordButton();
  setStatus('transcribing…');
  try {
    const text = await invoke('stop_recording', {});
    if (isText(text) && text !== '') showResult(text);
    setStatus('done');
  } catch (failure) {
    setStatus('idle');
    showRecordingError(failure);
  } finally {
    recording.isBusy = false;
    recording.callPending = false;
    renderRecordButton();
  }
}

function clickRecord() {
  if (recording.isBusy || recording.callPending) return;
  clearRecordingError();
  if (recording.isRecording) stopRecording();
  else startRecording();
}

export function onRecordingStatus(event) {
  const status = event && event.payload;
  if (!isText(status)) return;
  setStatus(status);
  if (BUSY_STATUSES.includes(status)) {
    recording.isBusy = true;
    renderRecordButton();
  } else if (IDLE_STATUSES.includes(status)) {
    recording.isBusy = false;
    renderRecordButton();
  }
}

export function onRecordingResult(event) {
  const text = event && event.payload;
  if (!isText(text)) return;
  if (text !== '') showResult(text);
  refreshApiHealth();
}

export function onRecordingError(event) {
  refreshApiHealth();
  recording.isRecording = false;
  recording.isBusy = false;
  setStatus('idle');
  renderRecordButton();
  const payload = event ? event.payload : undefined;
  showRecordingError(isText(payload) ? payload : payload && isText(payload.message) ? payload.message : '');
}

function quoted(text) {
  const span = document.createElement('span');
  span.className = 'kbd-quote';
  span.textContent = `"${text}"`;
  return span;
}

export function onSnippetNearMiss(event) {
  const payload = event && event.payload;
  const heard = payload && typeof payload === 'object' ? payload.heard : undefined;
  const trigger = payload && typeof payload === 'object' ? payload.trigger : undefined;
  if (!isText(heard) || heard === '' || !isText(trigger) || trigger === '') return;
  hideNearMiss();
  pendingNearMiss = { from: heard, to: trigger };
  byId('near-miss-text').replaceChildren(
    'Heard ',
    quoted(heard),
    ' — did you mean your snippet ',
    quoted(trigger),
    '? Remember it and Brindlex will fix it from now on.',
  );
  const fix = byId('near-miss-fix');
  fix.disabled = false;
  fix.textContent = 'Remember this';
  byId('near-miss').hidden = false;
}

async function rememberNearMiss() {
  const offer = pendingNearMiss;
  if (offer === null) return;
  const fix = byId('near-miss-fix');
  fix.disabled = true;
  try {
    await invoke('add_correction', { from: offer.from, to: offer.to });
  } catch (failure) {
    // A newer offer has its own button state; the failure is still reported.
    if (pendingNearMiss === offer) {
      fix.disabled = false;
      fix.textContent = 'Remember this';
    }
    showRecordingError(errorText(failure, CORRECTION_FALLBACK) || CORRECTION_FALLBACK);
    return;
  }
  await loadVocabulary();
  if (pendingNearMiss !== offer) return;
  fix.textContent = 'Saved ✓';
  nearMissTimer = setTimeout(() => {
    nearMissTimer = null;
    byId('near-miss').hidden = true;
  }, NEAR_MISS_SAVED_MS);
}

// ---- Cleanup mode and the engine note ----

async function updateEngineNote(mode) {
  const current = engineNoteTurn();
  const note = byId('professional-engine-note');
  if (mode !== 'professional') {
    note.hidden = true;
    return;
  }
  let status;
  try {
    status = await invoke('api_key_status', {});
  } catch {
    if (current()) note.hidden = true;
    return;
  }
  if (!current()) return;
  if (!status || status.active !== 'groq') {
    note.hidden = true;
    return;
  }
  const keyStored = status.openai_set === true;
  byId('professional-engine-text').textContent = keyStored ? ENGINE_ADVICE : ENGINE_ADVICE_NO_KEY;
  byId('professional-engine-switch').hidden = !keyStored;
  note.hidden = false;
}

export function applyCleanupMode(mode) {
  const shown = MODES.includes(mode) ? mode : 'exact';
  for (const segment of byId('cleanup-toggle').querySelectorAll('.segment')) {
    const chosen = segment.dataset.mode === shown;
    segment.classList.toggle('is-active', chosen);
    segment.setAttribute('aria-pressed', chosen ? 'true' : 'false');
  }
  updateEngineNote(shown);
}

async function chooseCleanupMode(mode) {
  clearSettingsError();
  const current = modeTurn();
  try {
    await invoke('set_cleanup_mode', { mode });
  } catch (failure) {
    showSettingsError(failure, MODE_FALLBACK);
    let stored = 'exact';
    try {
      stored = await invoke('get_cleanup_mode', {});
    } catch {
      // "Exact" is shown when the stored mode cannot be read either.
    }
    if (current()) applyCleanupMode(stored);
    return;
  }
  if (current()) applyCleanupMode(mode);
}

/** Shows the stored cleanup mode; a failed read throws and leaves the segments as they are. */
export async function loadCleanupMode() {
  const current = modeTurn();
  const mode = await invoke('get_cleanup_mode', {});
  if (current()) applyCleanupMode(mode);
}

async function switchToOpenAi() {
  const button = byId('professional-engine-switch');
  button.disabled = true;
  try {
    await invoke('set_provider', { provider: 'openai' });
    byId('professional-engine-text').textContent = ENGINE_SWITCHED;
    button.hidden = true;
    showProvider('openai');
    updateProviderLabels();
    await refreshKeyStatus();
    await loadVocabulary();
  } catch (failure) {
    showSettingsError(failure, SWITCH_FALLBACK);
  } finally {
    button.disabled = false;
  }
}

// ---- Result display and launch at login ----

// Stores a checkbox's new state; a failure puts the box back and shows why.
async function storeToggle(box, turn, store, fallback) {
  clearSettingsError();
  turn(); // a read of the setting still under way no longer overwrites the user's choice
  const wanted = box.checked;
  box.disabled = true;
  try {
    await store(wanted);
    return true;
  } catch (failure) {
    box.checked = !wanted;
    showSettingsError(failure, fallback);
    return false;
  } finally {
    box.disabled = false;
  }
}

async function changeResultDisplay(box) {
  const show = box.checked;
  const stored = await storeToggle(box, resultDisplayTurn, (value) => invoke('set_result_display', { show: value }), RESULT_DISPLAY_FALLBACK);
  if (stored && !show) {
    byId('result-text').textContent = '';
    byId('result-panel').classList.remove('keeps-place');
    byId('result-panel').hidden = true;
  }
}

function changeLaunchAtLogin(box) {
  return storeToggle(
    box,
    launchAtLoginTurn,
    (enable) => invoke(enable ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {}),
    LOGIN_UPDATE_FALLBACK,
  );
}

export async function loadResultDisplay() {
  const current = resultDisplayTurn();
  try {
    const show = await invoke('get_result_display', {});
    if (current() && typeof show === 'boolean') byId('result-display-toggle').checked = show;
  } catch {
    // The switch stays on.
  }
}

export async function loadLaunchAtLogin() {
  const box = byId('launch-at-login-toggle');
  const current = launchAtLoginTurn();
  try {
    const enabled = (await invoke('plugin:autostart|is_enabled', {})) === true;
    if (current()) box.checked = enabled;
  } catch (failure) {
    if (!current()) return;
    box.checked = false;
    showSettingsError(failure, LOGIN_READ_FALLBACK);
  }
}

// ---- Dictation hotkey ----

// Counts the labels shown, so a start-up read never replaces a shortcut set since it was sent.
let hotkeyLabelsShown = 0;

function showHotkey(label) {
  hotkeyLabelsShown += 1;
  byId('hotkey-label').textContent = label;
  byId('hotkey-current').textContent = label;
}

export async function loadHotkey() {
  const shownBefore = hotkeyLabelsShown;
  let label;
  try {
    label = await invoke('get_active_hotkey', {});
  } catch {
    return; // the hint keeps "Fn" and the block stays hidden
  }
  if (!isText(label) || hotkeyLabelsShown !== shownBefore) return;
  showHotkey(label);
  if (label !== 'Fn') byId('hotkey-setting').hidden = false;
}

/**
 * What a key-down means while capturing: `{cancel: true}` for Escape (with or without modifiers),
 * `{wait: true}` for a modifier pressed alone, else `{spec}`: the held modifiers in the order Ctrl,
 * Alt, Shift, Win (the Super key, held when `superHeld` or the event says so), then the key's
 * physical code, joined with "+".
 */
function hotkeyFromKey(event, superHeld = false) {
  if (event.key === 'Escape') return { cancel: true };
  if (LONE_MODIFIER_CODES.has(event.code)) return { wait: true };
  const names = [];
  if (event.ctrlKey) names.push('Ctrl');
  if (event.altKey) names.push('Alt');
  if (event.shiftKey) names.push('Shift');
  if (event.metaKey || superHeld) names.push('Win');
  names.push(event.code);
  return { spec: names.join('+') };
}

// While capturing: the Super keys held down (by code) and the capture's number (the late answer of
// an earlier capture's begin call ends nothing).
const capture = { running: false, superDown: new Set(), number: 0 };
const CAPTURE_ENDERS = [
  [window, 'blur'],
  [window, 'pagehide'],
  [document, 'visibilitychange'],
];

// Ends the capture; native code is told unless it ended the capture itself.
function stopCapture() {
  endCapture(true);
}

function endCapture(tellNative) {
  if (!capture.running) return;
  capture.running = false;
  capture.superDown.clear();
  byId('hotkey-capture-note').hidden = true;
  byId('hotkey-change').textContent = 'Change';
  window.removeEventListener('keydown', onCaptureKey, true);
  window.removeEventListener('keyup', onCaptureKeyUp, true);
  for (const [target, type] of CAPTURE_ENDERS) target.removeEventListener(type, stopCapture);
  // Native code gives the keyboard back and grabs the hotkey again; sent before any set_hotkey.
  if (tellNative) invoke('end_hotkey_capture', {}).catch(() => {});
}

async function sendHotkey(spec) {
  const error = byId('hotkey-error');
  try {
    const label = await invoke('set_hotkey', { spec });
    showHotkey(isText(label) ? label : spec);
    error.hidden = true;
    error.textContent = '';
  } catch (failure) {
    error.textContent = errorText(failure, HOTKEY_FALLBACK) || HOTKEY_FALLBACK;
    error.hidden = false;
  }
}

function onCaptureKey(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  if (SUPER_CODES.has(event.code)) capture.superDown.add(event.code);
  const read = hotkeyFromKey(event, capture.superDown.size > 0);
  if (read.wait) return;
  stopCapture();
  if (read.spec) sendHotkey(read.spec);
}

function onCaptureKeyUp(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  capture.superDown.delete(event.code);
}

// Native code lets go of the hotkey and gives this window the whole keyboard while the capture
// waits, so the current hotkey and combinations other programs hold reach the page too. It answers
// once the capture is over, also when it ended it itself: after its time limit, or when the
// window was hidden, its page reloaded or the focus went to another window.
async function beginNativeCapture(number) {
  try {
    await invoke('begin_hotkey_capture', {});
  } catch {
    return; // without the keyboard the capture still reads the keys the window gets
  }
  if (!capture.running || capture.number !== number) return;
  endCapture(false);
  // Native code ended the wait (its time limit, or the keyboard taken away): no key was read.
  const error = byId('hotkey-error');
  error.textContent = CAPTURE_WAIT_ENDED;
  error.hidden = false;
}

function clickChangeHotkey() {
  if (capture.running) {
    stopCapture();
    return;
  }
  capture.running = true;
  capture.number += 1;
  byId('hotkey-error').hidden = true;
  byId('hotkey-capture-note').hidden = false;
  byId('hotkey-change').textContent = 'Cancel';
  window.addEventListener('keydown', onCaptureKey, true);
  window.addEventListener('keyup', onCaptureKeyUp, true);
  for (const [target, type] of CAPTURE_ENDERS) target.addEventListener(type, stopCapture);
  beginNativeCapture(capture.number);
}

let hotkeyCaptureWired = false;

export function wireHotkeyCapture() {
  if (hotkeyCaptureWired) return;
  hotkeyCaptureWired = true;
  byId('hotkey-change').addEventListener('click', clickChangeHotkey);
}

// ---- wiring ----

export function wireHome() {
  byId('record-button').addEventListener('click', clickRecord);
  byId('near-miss-fix').addEventListener('click', rememberNearMiss);
  byId('near-miss-dismiss').addEventListener('click', hideNearMiss);
  for (const segment of byId('cleanup-toggle').querySelectorAll('.segment')) {
    segment.addEventListener('click', () => chooseCleanupMode(segment.dataset.mode));
  }
  byId('professional-engine-switch').addEventListener('click', switchToOpenAi);
  const resultBox = byId('result-display-toggle');
  resultBox.addEventListener('change', () => changeResultDisplay(resultBox));
  const loginBox = byId('launch-at-login-toggle');
  loginBox.addEventListener('change', () => changeLaunchAtLogin(loginBox));
}
