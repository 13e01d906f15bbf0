// The Home panel's settings changed most often: the cleanup mode (with its note on the engine that
// suits Professional mode), result display and launch at login. A failed change puts the control
// back and shows why on the settings error line.
import { invoke } from './event.js';
import {
  byId,
  clearSettingsError,
  isBusy,
  latestWins,
  setBusy,
  showChosenSegment,
  showSettingsError,
  whileBusy,
} from './page_ops.js';
import { refreshKeyStatus, showProvider, updateProviderLabels } from './ai_panel.js';
import { loadVocabulary } from './vocabulary_panel.js';
import { clearResult } from './recording.js';

const MODE_FALLBACK = 'Brindlex could not update the cleanup mode.';
const SWITCH_FALLBACK = 'Brindlex could not switch to OpenAI.';
const RESULT_DISPLAY_FALLBACK = 'Brindlex could not update the result display setting.';
const LOGIN_UPDATE_FALLBACK = 'Brindlex could not update the launch-at-login setting.';
const LOGIN_READ_FALLBACK = 'Brindlex could not check the launch-at-login setting.';
const ENGINE_ADVICE =
  'Professional mode works best with OpenAI: it holds your whole word list and does not invent words when you pause. ';
const ENGINE_ADVICE_NO_KEY = `${ENGINE_ADVICE}Add an OpenAI key in AI & API. `;
const ENGINE_SWITCHED = 'Dictation is now running on OpenAI. ';
const MODES = ['exact', 'polished', 'professional'];

// One turn per setting shown here: a read's answer is dropped once a newer read or the user's own
// change of the same setting has begun (see latestWins).
const modeTurn = latestWins();
const engineNoteTurn = latestWins();
const resultDisplayTurn = latestWins();
const launchAtLoginTurn = latestWins();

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

function applyCleanupMode(mode) {
  const shown = MODES.includes(mode) ? mode : 'exact';
  showChosenSegment('cleanup-toggle', shown);
  updateEngineNote(shown);
}

export async function chooseCleanupMode(mode) {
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

export function switchToOpenAi() {
  const button = byId('professional-engine-switch');
  return whileBusy(button, async () => {
    try {
      await invoke('set_provider', { provider: 'openai' });
      byId('professional-engine-text').textContent = ENGINE_SWITCHED;
      // The link goes once it has done its work: the focus it held goes to the chosen mode.
      if (document.activeElement === button) byId('professional-mode-segment').focus();
      button.hidden = true;
      showProvider('openai');
      updateProviderLabels();
      await refreshKeyStatus();
      await loadVocabulary();
    } catch (failure) {
      showSettingsError(failure, SWITCH_FALLBACK);
    }
  });
}

// ---- Result display and launch at login ----

// Stores a checkbox's new state; a failure puts the box back and shows why. The box is busy (it
// keeps the focus, a click does not change it) until the store answers.
async function storeToggle(box, turn, store, fallback) {
  if (isBusy(box)) return false;
  clearSettingsError();
  turn(); // a read of the setting still under way no longer overwrites the user's choice
  const wanted = box.checked;
  setBusy(box, true);
  try {
    await store(wanted);
    return true;
  } catch (failure) {
    box.checked = !wanted;
    showSettingsError(failure, fallback);
    return false;
  } finally {
    setBusy(box, false);
  }
}

export async function changeResultDisplay(box) {
  const show = box.checked;
  const stored = await storeToggle(
    box,
    resultDisplayTurn,
    (value) => invoke('set_result_display', { show: value }),
    RESULT_DISPLAY_FALLBACK,
  );
  if (stored && !show) clearResult();
}

export function changeLaunchAtLogin(box) {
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
