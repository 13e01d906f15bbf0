// AI & API panel and the provider banner: provider choice, Groq engine, the API key (sent once
// when saved; afterwards only its stored flag and masked form come back), the health note and the
// banner whose dismissed text is remembered in local storage.
import { invoke } from './event.js';
import {
  API_KEY_FALLBACK,
  byId,
  clearSettingsError,
  enterPresses,
  isBusy,
  latestWins,
  setBusy,
  showChosenSegment,
  showLatestRead,
  showSettingsError,
  whileBusy,
  wireExternalLink,
  wireSegments,
} from './page_ops.js';

export const BANNER_DISMISSED_KEY = 'brindlex-api-banner-dismissed';
const ENGINE_FALLBACK = 'Brindlex could not save the Groq engine choice.';
const GROQ_LINK_FALLBACK = 'Brindlex could not open the Groq console.';
const OPENAI_LINK_FALLBACK = 'Brindlex could not open the OpenAI dashboard.';
const STATUS_UNREADABLE = 'Could not check key status.';
const GROQ_KEYS_URL = 'https://console.groq.com/keys';
const OPENAI_KEYS_URL = 'https://platform.openai.com/api-keys';

const isText = (value) => typeof value === 'string';

// One turn per place: a read's answer is dropped once a newer read or the user's own change of the
// same place has begun (see latestWins).
const providerTurn = latestWins();
const engineTurn = latestWins();
const keyStatusTurn = latestWins();
const healthTurn = latestWins();

export function selectedProvider() {
  return byId('provider-select').value === 'groq' ? 'groq' : 'openai';
}

const displayName = (provider) => (provider === 'groq' ? 'Groq' : 'OpenAI');

/** Shows the stored provider; a failed read throws and leaves the select as it is. */
export async function loadProvider() {
  const current = providerTurn();
  const provider = await invoke('get_provider');
  if (current()) byId('provider-select').value = provider === 'groq' ? 'groq' : 'openai';
}

/** Shows a provider chosen elsewhere on the page; a read still under way no longer overwrites it. */
export function showProvider(provider) {
  providerTurn();
  byId('provider-select').value = provider === 'groq' ? 'groq' : 'openai';
}

export function showGroqEngine(mode) {
  showChosenSegment('groq-engine-toggle', mode === 'fastest' ? 'fastest' : 'accurate');
}

/** Shows the stored Groq engine; a failed read throws and leaves the segments as they are. */
export async function loadGroqEngine() {
  const current = engineTurn();
  const mode = await invoke('get_groq_stt_mode');
  if (current()) showGroqEngine(mode);
}

export function updateProviderLabels() {
  const name = displayName(selectedProvider());
  byId('key-label').textContent = `${name} API key`;
  byId('api-key-input').placeholder = `Paste your ${name} key here`;
  byId('groq-engine-setting').hidden = selectedProvider() !== 'groq';
}

// The masked key has a span of its own: the line's capitals style must not change a key's case.
function renderKeyStatus(text, isSet, masked = '') {
  const line = byId('key-status');
  if (masked === '') {
    line.textContent = text;
  } else {
    const key = document.createElement('span');
    key.className = 'key-masked';
    key.textContent = masked;
    line.replaceChildren(`${text} (`, key, ')');
  }
  line.classList.toggle('is-set', isSet);
}

export function refreshKeyStatus() {
  return showLatestRead(
    keyStatusTurn,
    () => invoke('api_key_status'),
    renderStoredKey,
    (failure) => {
      renderKeyStatus(STATUS_UNREADABLE, false);
      showSettingsError(failure, API_KEY_FALLBACK);
    },
  );
}

// The key status line for the provider chosen in the select.
function renderStoredKey(status) {
  if (status === null || typeof status !== 'object' || Array.isArray(status)) {
    renderKeyStatus(STATUS_UNREADABLE, false);
    return;
  }
  const provider = selectedProvider();
  const name = displayName(provider);
  const stored = status[`${provider}_set`] === true;
  const masked = status[`${provider}_masked`];
  if (!stored) {
    renderKeyStatus(`${name}: no key set`, false);
    return;
  }
  renderKeyStatus(`${name}: key saved ✓`, true, isText(masked) ? masked : '');
}

// Save and Remove share one flow: both buttons stay busy until the call answers.
async function changeKey(command, args) {
  const other = byId(command === 'save_api_key' ? 'clear-key-button' : 'save-key-button');
  if (isBusy(other)) return;
  await whileBusy(byId(command === 'save_api_key' ? 'save-key-button' : 'clear-key-button'), async () => {
    clearSettingsError();
    setBusy(other, true);
    try {
      await invoke(command, args);
      byId('api-key-input').value = '';
      await refreshKeyStatus();
    } catch (failure) {
      showSettingsError(failure, API_KEY_FALLBACK);
    } finally {
      setBusy(other, false);
    }
  });
}

function saveKey() {
  // The key goes exactly as typed; native code trims and checks it.
  return changeKey('save_api_key', { provider: selectedProvider(), key: byId('api-key-input').value });
}

function removeKey() {
  return changeKey('clear_api_key', { provider: selectedProvider() });
}

async function changeProvider() {
  clearSettingsError();
  providerTurn();
  updateProviderLabels();
  try {
    await invoke('set_provider', { provider: selectedProvider() });
  } catch (failure) {
    showSettingsError(failure, API_KEY_FALLBACK);
    return;
  }
  await refreshKeyStatus();
}

let engineSegmentsWired = false;

export function wireGroqEngineSegments() {
  if (engineSegmentsWired) return;
  engineSegmentsWired = true;
  wireSegments('groq-engine-toggle', async (mode) => {
    engineTurn();
    showGroqEngine(mode);
    try {
      await invoke('set_groq_stt_mode', { mode });
    } catch (failure) {
      showSettingsError(failure, ENGINE_FALLBACK);
    }
  });
}

function dismissedBanner() {
  try {
    return window.localStorage.getItem(BANNER_DISMISSED_KEY);
  } catch {
    return null;
  }
}

/** Whether a banner text is to be shown, given the text dismissed last (null when none). */
export function bannerShows(banner, dismissed) {
  return isText(banner) && banner !== '' && banner !== dismissed;
}

export async function refreshApiHealth() {
  const current = healthTurn();
  let health;
  try {
    health = await invoke('get_api_health');
  } catch {
    return; // a health read that fails changes nothing and says nothing
  }
  if (!current()) return;
  const summary = health && isText(health.summary) ? health.summary : '';
  const note = byId('api-health-note');
  note.textContent = summary;
  note.hidden = summary === '';

  const banner = health ? health.banner : null;
  if (bannerShows(banner, dismissedBanner())) {
    byId('api-banner-text').textContent = banner;
    byId('api-banner').hidden = false;
  } else {
    byId('api-banner').hidden = true;
  }
}

function dismissBanner() {
  try {
    window.localStorage.setItem(BANNER_DISMISSED_KEY, byId('api-banner-text').textContent);
  } catch {
    // Storage refused: the banner still goes away for now.
  }
  byId('api-banner').hidden = true;
}

export function wireAiPanel() {
  byId('save-key-button').addEventListener('click', saveKey);
  enterPresses(byId('api-key-input'), byId('save-key-button'));
  byId('clear-key-button').addEventListener('click', removeKey);
  byId('provider-select').addEventListener('change', changeProvider);
  byId('api-banner-dismiss').addEventListener('click', dismissBanner);
  wireExternalLink('get-groq-key-link', GROQ_KEYS_URL, GROQ_LINK_FALLBACK);
  wireExternalLink('get-openai-key-link', OPENAI_KEYS_URL, OPENAI_LINK_FALLBACK);
}
