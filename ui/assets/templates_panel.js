// Templates panel: the saved templates with Copy and Remove, in a scrolling box that draws only
// the rows in view, the new-template form with file import, and the active template choice
// shared with the Home panel.
import { invoke } from './event.js';
import {
  byId,
  clearSettingsError,
  latestWins,
  setBusy,
  showLatestRead,
  showSettingsError,
  submitAddForm,
} from './page_ops.js';
import { showTemplateChoice, wireTemplateChoice } from './template_select.js';
import { wireSubtabs } from './navigation.js';
import { LongList } from './long_list.js';
import { listRow, rowButton, rowLine, runRowCommand } from './list_rows.js';
import { emptyNotice, unreadableNotice } from './list_notices.js';
import { readTextFile, TextFileError, typedValueRefusal } from './text_files.js';

const LOAD_FALLBACK = 'Brindlex could not load your templates.';
const CHOICE_FALLBACK = 'Brindlex could not save the active template.';
const SAVE_FALLBACK = 'Brindlex could not save that template.';
const REMOVE_FALLBACK = 'Brindlex could not remove that template.';
const COPY_FALLBACK = 'Brindlex could not copy that template.';
const FILE_FALLBACK = 'Brindlex could not read that template file.';
const EMPTY_FORM = 'Enter both a template name and body.';
const EMPTY_LIST = 'No templates yet — choose New template above.';
const COPIED_MS = 3000;
const SELECT_IDS = ['active-template-select', 'active-template-select-settings'];

const isText = (value) => typeof value === 'string';

// A refresh that answers after a newer one (or a change of a select) began is dropped: the newer
// one shows what is stored.
const refreshTurn = latestWins();
// Row state by template name, so that a row drawn again (a scroll, a reload) shows it: the names
// whose Copy or Remove is under way (their button busy) and those whose Copy shows its copied label.
const copying = new Set();
const removing = new Set();
const copiedTimers = new Map();
let rowsBox = null;
// An emptied list hands the focus to its tab, from where the arrows reach the new-template form.
const longList = () =>
  (rowsBox ??= new LongList(byId('templates-list'), { emptyFocus: () => byId('templates-tab-mine') }));

export function sameTemplateName(a, b) {
  return isText(a) && isText(b) && a.toLowerCase() === b.toLowerCase();
}

function keptTemplates(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((t) => t && isText(t.name) && t.name !== '' && isText(t.body) && t.body !== '');
}

function copiedLabel() {
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  return platform.startsWith('Mac') ? 'Copied — ⌘V to place' : 'Copied — Ctrl+V to place';
}

const copyLabel = (name) => `Copy template ${name} to the clipboard`;

function templateRow(template) {
  const { name, body } = template;
  const copy = rowButton(
    'secondary-button template-insert-button',
    copiedTimers.has(name) ? copiedLabel() : 'Copy',
    copyLabel(name),
    copying.has(name),
    (button) => copyTemplate(button, name),
  );
  const remove = rowButton(
    'snippet-remove-button template-remove-button',
    'Remove',
    `Remove template ${name}`,
    removing.has(name),
    (button) => removeTemplate(button, name),
  );
  const actions = document.createElement('div');
  actions.className = 'template-actions';
  actions.append(copy, remove);
  return listRow(
    'snippet-item template-item',
    [rowLine('snippet-trigger', name), rowLine('template-body-preview', body, body)],
    actions,
  );
}

export function renderTemplates(list, activeName) {
  const kept = keptTemplates(list);
  const selected = kept.find((t) => sameTemplateName(t.name, activeName));
  const names = kept.map((template) => template.name);
  for (const id of SELECT_IDS) {
    const select = byId(id);
    if (select) showTemplateChoice(select, names, selected ? selected.name : '');
  }
  if (kept.length === 0) {
    longList().showNotice(emptyNotice(EMPTY_LIST));
    return;
  }
  longList().show(kept, templateRow);
}

// A failed load: both selects offer only "None", and the list says what failed in place of its
// empty card.
function renderUnreadable(failure) {
  renderTemplates([], '');
  longList().showNotice(
    unreadableNotice({
      fileName: 'templates.json',
      what: 'templates',
      adding: 'templates',
      failure,
      fallback: LOAD_FALLBACK,
    }),
  );
}

/** Reads and shows the templates; `quiet`: a failure shows only in the list, not the error line. */
export function refreshTemplates({ quiet = false } = {}) {
  return showLatestRead(
    refreshTurn,
    () => Promise.all([invoke('get_templates', {}), invoke('get_active_template', {})]),
    ([templates, active]) => renderTemplates(templates, isText(active) ? active : ''),
    (failure) => {
      renderUnreadable(failure);
      if (!quiet) showSettingsError(failure, LOAD_FALLBACK);
    },
  );
}

// Choices are sent one after another in the order made, and the select stays enabled meanwhile (a
// disabled one would drop the focus, and Down would go on to the next template): the lists are
// read again once the last choice made has answered.
let choicesSent = Promise.resolve();
let choicesWaiting = 0;

function chooseActiveTemplate(select) {
  clearSettingsError();
  refreshTurn(); // a refresh under way would show the choice from before this change
  const name = select.value;
  choicesWaiting += 1;
  choicesSent = choicesSent.then(async () => {
    try {
      await invoke('set_active_template', { name });
    } catch (failure) {
      showSettingsError(failure, CHOICE_FALLBACK);
    }
    choicesWaiting -= 1;
    if (choicesWaiting === 0) await refreshTemplates();
  });
  return choicesSent;
}

function addTemplate() {
  return submitAddForm({
    button: byId('add-template-button'),
    inputs: [byId('template-name-input'), byId('template-body-input')],
    alsoEmpty: [byId('template-file-input')],
    emptyText: EMPTY_FORM,
    refuse: typedValueRefusal(1, 'The template body', SAVE_FALLBACK),
    command: 'save_template',
    args: ([name, body]) => ({ name, body }),
    fallback: SAVE_FALLBACK,
    reload: refreshTemplates,
  });
}

// The file's name less a final ".txt" or ".md", in any letter case.
export function templateNameFromFile(fileName) {
  return fileName.replace(/\.(txt|md)$/i, '');
}

async function importTemplateFile(input) {
  const file = input.files && input.files[0];
  if (!file) return;
  let text;
  try {
    text = await readTextFile(file);
  } catch (failure) {
    showSettingsError(failure instanceof TextFileError ? `${FILE_FALLBACK} ${failure.message}` : FILE_FALLBACK);
    return;
  }
  byId('template-body-input').value = text;
  byId('template-name-input').value = templateNameFromFile(file.name);
}

// The button of a row in the document now (its row may have been drawn again since the click),
// else the one clicked.
function shownButton(clicked, label) {
  return (
    [...byId('templates-list').querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label) ??
    clicked
  );
}

async function copyTemplate(button, name) {
  const failed = await runRowCommand(button, copying, name, 'copy_template', { name });
  if (failed) {
    showSettingsError(failed.failure, COPY_FALLBACK);
  } else {
    clearTimeout(copiedTimers.get(name));
    copiedTimers.set(
      name,
      setTimeout(() => {
        copiedTimers.delete(name);
        const shown = shownButton(null, copyLabel(name));
        if (shown) shown.textContent = 'Copy';
      }, COPIED_MS),
    );
    shownButton(button, copyLabel(name)).textContent = copiedLabel();
  }
  setBusy(shownButton(button, copyLabel(name)), false);
}

async function removeTemplate(button, name) {
  const failed = await runRowCommand(button, removing, name, 'delete_template', { name });
  if (failed) {
    showSettingsError(failed.failure, REMOVE_FALLBACK);
    setBusy(shownButton(button, `Remove template ${name}`), false);
    return;
  }
  await refreshTemplates();
}

export function wireTemplates() {
  for (const id of SELECT_IDS) {
    const select = byId(id);
    if (!select) continue;
    wireTemplateChoice(select);
    select.addEventListener('change', () => chooseActiveTemplate(select));
  }
  byId('add-template-button').addEventListener('click', addTemplate);
  const fileInput = byId('template-file-input');
  fileInput.addEventListener('change', () => importTemplateFile(fileInput));
  wireSubtabs('templates-subtabs', 'sub-templates-');
}
