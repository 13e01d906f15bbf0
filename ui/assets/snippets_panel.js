// Snippets panel: the stored snippets in stored order in a scrolling box that draws only the rows
// in view, the add form (adding under an existing trigger replaces that snippet) and Remove per
// row. Nothing is kept between loads.
import { invoke } from './event.js';
import { byId, clearSettingsError, latestWins, showSettingsError, submitAddForm } from './page_ops.js';
import { LongList } from './long_list.js';
import { emptyNotice, unreadableNotice } from './list_notices.js';
import { typedTextProblem } from './text_files.js';

const LOAD_FALLBACK = 'Brindlex could not load your snippets.';
const SAVE_FALLBACK = 'Brindlex could not save that snippet.';
const REMOVE_FALLBACK = 'Brindlex could not remove that snippet.';
const EMPTY_FORM = 'Enter both a snippet trigger and expansion.';
const EMPTY_LIST = 'No snippets yet — add one below.';

const textOrEmpty = (value) => (typeof value === 'string' ? value : '');

// A list read that answers after a newer one began is dropped: the newer one shows what is stored.
const listTurn = latestWins();
// Triggers whose removal is under way: a row drawn again meanwhile (a scroll, a reload) keeps its
// Remove button off.
const removing = new Set();
let rowsBox = null;
const longList = () => (rowsBox ??= new LongList(byId('snippets-list')));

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
  triggerLine.title = trigger;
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
  remove.disabled = removing.has(trigger);
  remove.addEventListener('click', () => removeSnippet(remove, trigger));
  row.append(content, remove);
  return row;
}

export function renderSnippets(snippets) {
  if (!Array.isArray(snippets) || snippets.length === 0) {
    longList().showNotice(emptyNotice(EMPTY_LIST));
    return;
  }
  longList().show(snippets, snippetRow);
}

function showUnreadable(failure) {
  longList().showNotice(
    unreadableNotice({ fileName: 'snippets.json', what: 'snippets', adding: 'snippets', failure, fallback: LOAD_FALLBACK }),
  );
}

export async function refreshSnippets() {
  const current = listTurn();
  let snippets;
  try {
    snippets = await invoke('get_snippets');
  } catch (failure) {
    if (!current()) return;
    showUnreadable(failure);
    showSettingsError(failure, LOAD_FALLBACK);
    return;
  }
  if (current()) renderSnippets(snippets);
}

function addSnippet() {
  return submitAddForm({
    button: byId('add-snippet-button'),
    inputs: [byId('snippet-trigger-input'), byId('snippet-expansion-input')],
    emptyText: EMPTY_FORM,
    refuse: ([, expansion]) => {
      const problem = typedTextProblem(expansion, 'The expansion');
      return problem && `${SAVE_FALLBACK} ${problem}`;
    },
    command: 'save_snippet',
    args: ([trigger, expansion]) => ({ trigger, expansion }),
    fallback: SAVE_FALLBACK,
    reload: refreshSnippets,
  });
}

async function removeSnippet(button, trigger) {
  clearSettingsError();
  button.disabled = true;
  removing.add(trigger);
  try {
    await invoke('delete_snippet', { trigger });
  } catch (failure) {
    removing.delete(trigger);
    button.disabled = false;
    await refreshSnippets();
    showSettingsError(failure, REMOVE_FALLBACK);
    return;
  }
  removing.delete(trigger);
  await refreshSnippets();
}

export function wireSnippets() {
  byId('add-snippet-button').addEventListener('click', addSnippet);
}
