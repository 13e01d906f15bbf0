// The Home panel's dictation part: the Record button and what every dictation shows (status line,
// latest result, error line, the near-miss offer). Every outside text is put in as text.
import { invoke } from './event.js';
import { byId, clearRecordingError, errorText, isBusy, setBusy, setStatus, showRecordingError } from './page_ops.js';
import { refreshApiHealth } from './ai_panel.js';
import { loadVocabulary } from './vocabulary_panel.js';

const CORRECTION_FALLBACK = 'Brindlex could not save that correction.';
const NEAR_MISS_SAVED_MS = 1600;
const BUSY_STATUSES = ['transcribing…', 'formatting…'];
const IDLE_STATUSES = ['done', 'idle'];

const isText = (value) => typeof value === 'string';

// `isRecording`: a recording started with the button runs. `isBusy`: a dictation is processed.
// The button's own start and stop calls also keep it busy until they answer, so a status that
// arrives before the answer cannot let a second click through. Busy, not disabled: the button
// keeps the focus, so Space that started a recording stops it.
const recording = { isRecording: false, isBusy: false, callPending: false };
let pendingNearMiss = null; // {from, to}
let nearMissTimer = null;

function renderRecordButton() {
  const button = byId('record-button');
  button.textContent = recording.isRecording ? 'Stop' : 'Record';
  button.classList.toggle('is-recording', recording.isRecording);
  button.setAttribute('aria-pressed', recording.isRecording ? 'true' : 'false');
  setBusy(button, recording.isBusy || recording.callPending);
}

function showResult(text) {
  byId('result-text').textContent = text;
  byId('result-panel').hidden = false;
}

// Hidden while a recording runs, a shown result panel keeps its place, so the rows below it stay
// where they are; turning result display off lets it go (see clearResult).
function hideResultForRecording() {
  const panel = byId('result-panel');
  if (!panel.hidden) panel.classList.add('keeps-place');
  panel.hidden = true;
}

// A failed dictation has no result to come: the hidden panel gives up the place it kept, so the
// failure under the status line is not followed by an empty gap.
function releaseResultPlace() {
  byId('result-panel').classList.remove('keeps-place');
}

/** Empties the latest result and gives up its place. */
export function clearResult() {
  byId('result-text').textContent = '';
  byId('result-panel').classList.remove('keeps-place');
  byId('result-panel').hidden = true;
}

export function hideNearMiss() {
  if (nearMissTimer !== null) {
    clearTimeout(nearMissTimer);
    nearMissTimer = null;
  }
  byId('near-miss').hidden = true;
}

// The button's own start or stop call: the button stays busy until it answers, `answered`
// gets the answer, a failure leaves the status idle and shows why, and `settled` runs last either way.
async function buttonCall(command, answered, settled = () => {}) {
  recording.callPending = true;
  renderRecordButton();
  try {
    answered(await invoke(command, {}));
  } catch (failure) {
    setStatus('idle');
    releaseResultPlace();
    showRecordingError(failure);
  } finally {
    settled();
    recording.callPending = false;
    renderRecordButton();
  }
}

function startRecording() {
  return buttonCall('start_recording', () => {
    recording.isRecording = true;
    hideResultForRecording();
    setStatus('recording…');
  });
}

function stopRecording() {
  hideNearMiss();
  recording.isRecording = false;
  recording.isBusy = true;
  setStatus('transcribing…');
  return buttonCall(
    'stop_recording',
    (text) => {
      if (isText(text) && text !== '') showResult(text);
      setStatus('done');
    },
    () => {
      recording.isBusy = false;
    },
  );
}

export function clickRecord() {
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
  releaseResultPlace();
  const payload = event ? event.payload : undefined;
  showRecordingError(isText(payload) ? payload : payload && isText(payload.message) ? payload.message : '');
}

// A dictation that goes on without something: the message shows, and the run goes on showing.
export function onRecordingNotice(event) {
  const payload = event && event.payload;
  if (isText(payload) && payload !== '') showRecordingError(payload);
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
  setBusy(fix, false);
  fix.textContent = 'Remember this';
  byId('near-miss').hidden = false;
}

export async function rememberNearMiss() {
  const offer = pendingNearMiss;
  if (offer === null) return;
  const fix = byId('near-miss-fix');
  if (isBusy(fix)) return;
  setBusy(fix, true);
  try {
    await invoke('add_correction', { from: offer.from, to: offer.to });
  } catch (failure) {
    // A newer offer has its own button state; the failure is still reported.
    if (pendingNearMiss === offer) {
      setBusy(fix, false);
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
