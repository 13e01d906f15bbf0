// Snippets panel: the stored snippets in stored order, the add form (adding under an existing
// trigger replaces that snippet) and Remove per row. Nothing is kept between loads.
import { invoke } from './event.js';
import { byId, clearSettingsError, latestWins, showSettingsError } from './page_ops.js';
import { typedTextProblem } from './text_files.js';

const LOAD_FALLBACK = 'Brindlex could not load your snippets.';
const SAVE_FALLBACK = 'Brindlex could not save that snippet.';
const REMOVE_FALLBACK = 'Brindlex could not remove that snippet.';
const EMPTY_FORM = 'Enter both a snippet trigger and expansion.';
const EMPTY_LIST = 'No snippets yet — add one below.';

const textOrEmpty = (value) => (typeof value === 'string' ? value : '');

// A list read that answers after a newer one began is dropped: the newer one shows what is stored.
const listTurn = latestWins();

function snippetRow(snippet) {
  const trigger = textOrEmpty(snippet && snippet.trigger);
  const expansion = textOrEmpty(snippet && snippet.expansion);
  const row = document.createElement('div');
  row.className = 'snippet-item';
  const content = document.createElement('div');
  content.className = 'snippet-content';
  const triggerLine = document.createElement('p');
  triggerLine.className = 'snippet-trigger';
  triggerLine.textContent = trigger;
  const expansionLine = document.createElement('p');
  expansionLine.className = 'snippet-expansion';
  // One line in the row (the style cuts it with an ellipsis); the tooltip keeps the whole text.
  expansionLine.textContent = expansion.replace(/\r\n|[\r\n]/g, ' ');
  expansionLine.title = expansion;
  content.append(triggerLine, expansionLine);
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'snippet-remove-button';
  remove.textContent = 'Remove';
  remove.setAttribute('aria-label', `Remove snippet ${trigger}`);
  remove.addEventListener('click', () => removeSnippet(remove, trigger));
  row.append(content, remove);
  return row;
}

export function renderSnippets(list) {
  const container = byId('snippets-list');
  if (!Array.isArray(list) || list.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'snippets-empty';
    empty.setAttribute('role', 'status'); // announced; the list itself is not a live region
    empty.textContent = EMPTY_LIST;
    container.replaceChildren(empty);
    return;
  }
  const rows = document.createDocumentFragment();
  for (const snippet of list) rows.append(snippetRow(snippet));
  container.replaceChildren(rows);
}

export async function refreshSnippets() {
  const current = listTurn();
  let list;
  try {
    list = await invoke('get_snippets');
  } catch (failure) {
    if (!current()) return;
    renderSnippets([]);
    showSettingsError(failure, LOAD_FALLBACK);
    return;
  }
  if (current()) renderSnippets(list);
}

async function addSnippet() {
  clearSettingsError();
  const triggerInput = byId('snippet-trigger-input');
  const expansionInput = byId('snippet-expansion-input');
  const trigger = triggerInput.value.trim();
  const expansion = expansionInput.value.trim();
  if (trigger === '' || expansion === '') {
    showSettingsError(EMPTY_FORM);
    return;
  }
  const problem = typedTextProblem(expansion, 'The expansion');
  if (problem) {
    showSettingsError(`${SAVE_FALLBACK} ${problem}`);
    return;
  }
  const button = byId('add-snippet-button');
  button.disabled = true;
  try {
    await invoke('save_snippet', { trigger, expansion });
    triggerInput.value = '';
    expansionInput.value = '';
    await refreshSnippets();
  } catch (failure) {
    // The list shows what native code holds now, never a guess of it.
    await refreshSnippets();
    showSettingsError(failure, SAVE_FALLBACK);
  } finally {
    button.disabled = false;
  }
}

async function removeSnippet(button, trigger) {
  clearSettingsError();
  button.disabled = true;
  try {
    await invoke('delete_snippet', { trigger });
  } catch (failure) {
    button.disabled = false;
    await refreshSnippets();
    showSettingsError(failure, REMOVE_FALLBACK);
    return;
  }
  await refreshSnippets();
}

export function wireSnippets() {
  byId('add-snippet-button').addEventListener('click', addSnippet);
}
