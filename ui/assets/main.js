// The main window page: wires every panel, listens to the dictation events, then loads the
// panels' state one step after another. The version line follows 4 s after start.
import { invoke, listen } from './event.js';
import { byId, guardBusyControls, wireExternalLink } from './page_ops.js';
import { wireNavigation } from './navigation.js';
import * as home from './home.js';
import * as ai from './ai_panel.js';
import * as snippets from './snippets_panel.js';
import * as templates from './templates_panel.js';
import * as library from './template_library.js';
import * as vocabulary from './vocabulary_panel.js';
import * as backup from './backup_panel.js';
import * as updates from './updates.js';

const VERSION_DELAY_MS = 4000;
const GUIDE_URL = 'https://brindlex.app/guide/';
const GUIDE_FALLBACK = 'Brindlex could not open the guide.';

async function listenQuietly(name, handler) {
  try {
    await listen(name, handler);
  } catch {
    // A failed registration shows no message.
  }
}

// Each step shows its own failure; a failing step never stops the ones after it.
const STARTUP_STEPS = [
  ai.loadProvider,
  home.loadCleanupMode,
  ai.loadGroqEngine,
  home.loadResultDisplay,
  ai.refreshApiHealth,
  ai.updateProviderLabels,
  () => {
    ai.wireGroqEngineSegments();
    home.wireHotkeyCapture();
  },
  home.loadHotkey,
  ai.refreshKeyStatus,
  home.loadLaunchAtLogin,
  snippets.refreshSnippets,
  templates.refreshTemplates,
  vocabulary.loadVocabulary,
];

// A change that the keyring finished after its save had answered (as failed): what the page shows
// of that setting is read again. Each read shows its own failure.
const SETTING_REFRESH = new Map([
  ['openai_api_key', [ai.refreshKeyStatus, ai.refreshApiHealth]],
  ['groq_api_key', [ai.refreshKeyStatus, ai.refreshApiHealth]],
  ['active_provider', [ai.loadProvider, ai.updateProviderLabels, ai.refreshKeyStatus, ai.refreshApiHealth]],
  ['cleanup_mode', [home.loadCleanupMode]],
  ['groq_stt_mode', [ai.loadGroqEngine]],
  ['show_latest_result', [home.loadResultDisplay]],
  ['windows_hotkey_spec', [home.loadHotkey]],
  ['active_template', [templates.refreshTemplates]],
]);

// A library panel whose list says its file could not be read reads the file again when opened:
// the user may have mended it since. A file still damaged is said again by its list alone.
const LIBRARY_READS = new Map([
  ['snippets', snippets.refreshSnippets],
  ['templates', templates.refreshTemplates],
  ['vocabulary', vocabulary.loadVocabulary],
]);

function onPanelOpened(name, panel) {
  const read = LIBRARY_READS.get(name);
  if (read && panel.querySelector('.list-unreadable')) read({ quiet: true }).catch(() => {});
}

async function onSettingChanged({ payload }) {
  for (const step of SETTING_REFRESH.get(payload) ?? []) {
    try {
      await step();
    } catch {
      // The step has shown what the user needs to know.
    }
  }
}

async function startupLoad() {
  for (const step of STARTUP_STEPS) {
    try {
      await step();
    } catch {
      // The step has shown what the user needs to know.
    }
  }
}

async function versionStep() {
  try {
    const version = await invoke('plugin:app|version', {});
    if (typeof version === 'string' && version !== '') byId('app-version').textContent = `Brindlex v${version}`;
  } catch {
    // The version line stays empty.
  }
  updates.startUpdateChecks();
}

guardBusyControls();
wireNavigation(onPanelOpened);
wireExternalLink('guide-link', GUIDE_URL, GUIDE_FALLBACK);
home.wireHome();
ai.wireAiPanel();
snippets.wireSnippets();
templates.wireTemplates();
library.wireTemplateLibrary();
vocabulary.wireVocabulary();
backup.wireBackup();
updates.wireUpdates();
listenQuietly('recording-status', home.onRecordingStatus);
listenQuietly('recording-result', home.onRecordingResult);
listenQuietly('recording-error', home.onRecordingError);
listenQuietly('recording-notice', home.onRecordingNotice);
listenQuietly('snippet-near-miss', home.onSnippetNearMiss);
listenQuietly('setting-changed', onSettingChanged);
setTimeout(versionStep, VERSION_DELAY_MS);
startupLoad();
