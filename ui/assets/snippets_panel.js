// Snippets panel: the stored snippets in stored order in a scrolling box that draws only the rows
// in view, the add form (adding under an existing trigger replaces that snippet) and Remove per
// row. Nothing is kept between loads.
import { invoke } from './event.js';
import { byId, latestWins, setBusy, showLatestRead, showSettingsError, submitAddForm } from './page_ops.js';
import { LongList } from './long_list.js';
import { listRow, rowButton, rowLine, runRowCommand } from './list_rows.js';
import { emptyNotice, unreadableNotice } from './list_notices.js';
import { typedValueRefusal } from './text_files.js';

const LOAD_FALLBACK = 'Brindlex could not load your snippets.';
const SAVE_FALLBACK = 'Brindlex could not save that snippet.';
const REMOVE_FALLBACK = 'Brindlex could not remove that snippet.';
const EMPTY_FORM = 'Enter both a snippet trigger and expansion.';
const EMPTY_LIST = 'No snippets yet — add one below.';

const textOrEmpty = (value) => (typeof value === 'string' ? value : '');

// A list read that answers after a newer one began is dropped: the newer one shows what is stored.
const listTurn = latestWins();
// Triggers whose removal is under way: a row drawn again meanwhile (a scroll, a reload) keeps its
// Remove button busy.
const removing = new Set();
let rowsBox = null;
// An emptied list hands the focus to the add form.
const longList = () =>
  (rowsBox ??= new LongList(byId('snippets-list'), { emptyFocus: () => byId('snippet-trigger-input') }));

function snippetRow(snippet) {
  const trigger = textOrEmpty(snippet && snippet.trigger);
  const expansion = textOrEmpty(snippet && snippet.expansion);
  return listRow(
    'snippet-item',
    [
      rowLine('snippet-trigger', trigger, trigger),
      // One line in the row (the style cuts it with an ellipsis); the tooltip keeps the whole text.
      rowLine('snippet-expansion', expansion.replace(/\r\n|[\r\n]/g, ' '), expansion),
    ],
    rowButton('snippet-remove-button', 'Remove', `Remove snippet ${trigger}`, removing.has(trigger), (remove) =>
      removeSnippet(remove, trigger),
    ),
  );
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
    unreadableNotice({
      fileName: 'snippets.json',
      what: 'snippets',
      adding: 'snippets',
      failure,
      fallback: LOAD_FALLBACK,
    }),
  );
}

/** Reads and shows the snippets; `quiet`: a failure shows only in the list, not the error line. */
export function refreshSnippets({ quiet = false } = {}) {
  return showLatestRead(
    listTurn,
    () => invoke('get_snippets'),
    renderSnippets,
    (failure) => {
      showUnreadable(failure);
      if (!quiet) showSettingsError(failure, LOAD_FALLBACK);
    },
  );
}

function addSnippet() {
  return submitAddForm({
    button: byId('add-snippet-button'),
    inputs: [byId('snippet-trigger-input'), byId('snippet-expansion-input')],
    emptyText: EMPTY_FORM,
    refuse: typedValueRefusal(1, 'The expansion', SAVE_FALLBACK),
    command: 'save_snippet',
    args: ([trigger, expansion]) => ({ trigger, expansion }),
    fallback: SAVE_FALLBACK,
    reload: refreshSnippets,
  });
}

async function removeSnippet(button, trigger) {
  const failed = await runRowCommand(button, removing, trigger, 'delete_snippet', { trigger });
  if (failed) setBusy(button, false);
  await refreshSnippets();
  if (failed) showSettingsError(failed.failure, REMOVE_FALLBACK);
}

export function wireSnippets() {
  byId('add-snippet-button').addEventListener('click', addSnippet);
}
