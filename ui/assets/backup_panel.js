// Backup and support panel: settings through the clipboard or a file, and the diagnostic report.
// Every button calls one command and shows its answer unchanged.
import { invoke } from './event.js';
import {
  byId,
  clearSettingsError,
  errorText,
  isBusy,
  showPanelMessage,
  showSettingsError,
  whileBusy,
} from './page_ops.js';
import { refreshSnippets } from './snippets_panel.js';
import { refreshTemplates } from './templates_panel.js';
import { loadVocabulary } from './vocabulary_panel.js';
import { loadCleanupMode } from './home.js';
import { loadGroqEngine, loadProvider, refreshKeyStatus, updateProviderLabels } from './ai_panel.js';
import { readTextFile } from './text_files.js';

// A settings bundle with thousands of entries stays well under this.
const MAX_SETTINGS_FILE_BYTES = 16 * 1024 * 1024;

const backupMessage = (text, isError = false) => showPanelMessage('backup-message', text, isError);
const supportMessage = (text, isError = false) => showPanelMessage('support-message', text, isError);
const asText = (value) => (typeof value === 'string' ? value : '');

// A failure shown in red belongs to the action that made it: the next action of the panel clears it,
// so it never stands above a later success.
// The message line of a button's group: the report buttons' or the settings buttons'.
const REPORT_BUTTONS = new Set(['copy-report-button', 'send-report-button']);
const groupLine = (button) => (REPORT_BUTTONS.has(button.id) ? 'support-message' : 'backup-message');

function clearEarlierFailures(button) {
  clearSettingsError();
  const id = groupLine(button);
  if (byId(id).classList.contains('is-error')) showPanelMessage(id, '', false);
}

// Runs a command with its button busy until the command has answered.
async function whileAnswering(button, work) {
  if (isBusy(button)) return;
  clearEarlierFailures(button);
  await whileBusy(button, work);
}

/** Shows in every panel what is stored after settings were brought in; stops quietly at a failed read. */
export async function refreshAfterImport() {
  await refreshSnippets();
  await refreshTemplates();
  await loadVocabulary();
  try {
    // Each read leaves alone what the user changed while it ran.
    await loadCleanupMode();
    await loadProvider();
    updateProviderLabels();
    await loadGroqEngine();
  } catch {
    return;
  }
  await refreshKeyStatus();
}

async function copySettings(button) {
  await whileAnswering(button, async () => {
    try {
      backupMessage(asText(await invoke('copy_settings', {})));
    } catch (failure) {
      showSettingsError(failure, 'Brindlex could not copy your settings.');
    }
  });
}

async function pasteSettings(button) {
  await whileAnswering(button, async () => {
    let answer;
    try {
      answer = await invoke('paste_settings', {});
    } catch (failure) {
      showSettingsError(failure, 'Brindlex could not bring those settings in.');
      return;
    }
    backupMessage(asText(answer));
    await refreshAfterImport();
  });
}

async function exportSettings(button) {
  backupMessage('');
  await whileAnswering(button, async () => {
    try {
      backupMessage(`Saved to ${asText(await invoke('export_settings', {}))}`);
    } catch (failure) {
      backupMessage(errorText(failure, 'Brindlex could not export the settings.'), true);
    }
  });
}

async function importSettingsFile(input) {
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  backupMessage('');
  await whileAnswering(byId('import-settings-button'), async () => {
    let answer;
    try {
      const content = await readTextFile(file, MAX_SETTINGS_FILE_BYTES);
      answer = await invoke('import_settings', { content });
    } catch (failure) {
      backupMessage(errorText(failure, 'Brindlex could not import that file.'), true);
      return;
    }
    backupMessage(asText(answer));
    await refreshAfterImport();
  });
}

async function showSettingsFile(button) {
  clearEarlierFailures(button);
  try {
    await invoke('show_settings_file', {});
  } catch (failure) {
    showSettingsError(failure, 'Brindlex could not open the folder.');
  }
}

async function copyReport(button) {
  await whileAnswering(button, async () => {
    try {
      supportMessage(asText(await invoke('copy_diagnostic_report', {})));
    } catch (failure) {
      supportMessage(errorText(failure, 'Brindlex could not build the report.'), true);
    }
  });
}

async function sendReport(button) {
  supportMessage('Sending…');
  await whileAnswering(button, async () => {
    try {
      supportMessage(asText(await invoke('send_diagnostic_report', {})));
    } catch (failure) {
      supportMessage(errorText(failure, 'The report could not be sent.'), true);
    }
  });
}

export function wireBackup() {
  const on = (id, handler) => {
    const button = byId(id);
    button.addEventListener('click', () => handler(button));
  };
  on('copy-settings-button', copySettings);
  on('paste-settings-button', pasteSettings);
  on('export-settings-button', exportSettings);
  on('import-settings-button', () => byId('import-settings-file').click());
  on('show-settings-file-button', showSettingsFile);
  on('copy-report-button', copyReport);
  on('send-report-button', sendReport);
  const fileInput = byId('import-settings-file');
  fileInput.addEventListener('change', () => importSettingsFile(fileInput));
}
