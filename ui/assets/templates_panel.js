// Templates panel: the saved templates with Copy and Remove, the new-template form with file
// import, and the active template choice shared with the Home panel.
import { invoke } from './event.js';
import { byId, clearSettingsError, latestWins, optionLabel, showSettingsError } from './page_ops.js';
import { wireSubtabs } from './navigation.js';
import { readTextFile, TextFileError, typedTextProblem } from './text_files.js';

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

function fillSelect(select, kept, selectedName) {
  const options = [new Option('None', '')];
  for (const template of kept) {
    // The value and the tooltip keep the whole name; the label is bounded.
    const option = new Option(optionLabel(template.name), template.name);
    option.title = template.name;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = selectedName ?? '';
}

function templateRow(template) {
  const row = document.createElement('div');
  row.className = 'snippet-item template-item';
  const content = document.createElement('div');
  content.className = 'snippet-content';
  const name = document.createElement('p');
  name.className = 'snippet-trigger';
  name.textContent = template.name;
  const preview = document.createElement('p');
  preview.className = 'template-body-preview';
  preview.textContent = template.body;
  preview.title = template.body;
  content.append(name, preview);

  const actions = document.createElement('div');
  actions.className = 'template-actions';
  const copy = document.createElement('button');
  copy.type = 'button';
  copy.className = 'secondary-button template-insert-button';
  copy.textContent = 'Copy';
  copy.setAttribute('aria-label', `Copy template ${template.name} to the clipboard`);
  copy.addEventListener('click', () => copyTemplate(copy, template.name));
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'snippet-remove-button template-remove-button';
  remove.textContent = 'Remove';
  remove.setAttribute('aria-label', `Remove template ${template.name}`);
  remove.addEventListener('click', () => removeTemplate(remove, template.name));
  actions.append(copy, remove);
  row.append(content, actions);
  return row;
}

export function renderTemplates(list, activeName) {
  const kept = keptTemplates(list);
  const selected = kept.find((t) => sameTemplateName(t.name, activeName));
  for (const id of SELECT_IDS) {
    const select = byId(id);
    if (select) fillSelect(select, kept, selected ? selected.name : '');
  }
  const listElement = byId('templates-list');
  if (kept.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'snippets-empty';
    empty.setAttribute('role', 'status'); // announced; the list itself is not a live region
    empty.textContent = EMPTY_LIST;
    listElement.replaceChildren(empty);
    return;
  }
  const rows = document.createDocumentFragment();
  for (const template of kept) rows.append(templateRow(template));
  listElement.replaceChildren(rows);
}

export async function refreshTemplates() {
  const current = refreshTurn();
  let templates;
  let active;
  try {
    [templates, active] = await Promise.all([invoke('get_templates', {}), invoke('get_active_template', {})]);
  } catch (failure) {
    if (!current()) return;
    renderTemplates([], '');
    showSettingsError(failure, LOAD_FALLBACK);
    return;
  }
  if (current()) renderTemplates(templates, isText(active) ? active : '');
}

async function chooseActiveTemplate(select) {
  clearSettingsError();
  refreshTurn(); // a refresh under way would show the choice from before this change
  select.disabled = true;
  try {
    await invoke('set_active_template', { name: select.value });
  } catch (failure) {
    showSettingsError(failure, CHOICE_FALLBACK);
  }
  await refreshTemplates();
  select.disabled = false;
}

async function addTemplate() {
  clearSettingsError();
  const nameInput = byId('template-name-input');
  const bodyInput = byId('template-body-input');
  const name = nameInput.value.trim();
  const body = bodyInput.value.trim();
  if (name === '' || body === '') {
    showSettingsError(EMPTY_FORM);
    return;
  }
  const problem = typedTextProblem(body, 'The template body');
  if (problem) {
    showSettingsError(`${SAVE_FALLBACK} ${problem}`);
    return;
  }
  const button = byId('add-template-button');
  button.disabled = true;
  try {
    await invoke('save_template', { name, body });
    nameInput.value = '';
    bodyInput.value = '';
    byId('template-file-input').value = '';
    await refreshTemplates();
  } catch (failure) {
    showSettingsError(failure, SAVE_FALLBACK);
  }
  button.disabled = false;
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

const copyTimers = new WeakMap();

async function copyTemplate(button, name) {
  clearSettingsError();
  button.disabled = true;
  try {
    await invoke('copy_template', { name });
    button.textContent = copiedLabel();
    clearTimeout(copyTimers.get(button));
    copyTimers.set(
      button,
      setTimeout(() => {
        button.textContent = 'Copy';
      }, COPIED_MS),
    );
  } catch (failure) {
    showSettingsError(failure, COPY_FALLBACK);
  }
  button.disabled = false;
}

async function removeTemplate(button, name) {
  clearSettingsError();
  button.disabled = true;
  try {
    await invoke('delete_template', { name });
  } catch (failure) {
    showSettingsError(failure, REMOVE_FALLBACK);
    button.disabled = false;
    return;
  }
  await refreshTemplates();
}

export function wireTemplates() {
  for (const id of SELECT_IDS) {
    const select = byId(id);
    if (select) select.addEventListener('change', () => chooseActiveTemplate(select));
  }
  byId('add-template-button').addEventListener('click', addTemplate);
  const fileInput = byId('template-file-input');
  fileInput.addEventListener('change', () => importTemplateFile(fileInput));
  wireSubtabs('templates-subtabs', 'sub-templates-');
}
