// Vocabulary panel: custom words and auto-corrections, each a searchable, sortable list with an
// add form and Remove per entry; words also come in bulk from pasted text or a text file, and the
// reach line tells how many saved words the speech engine is sent. The lists last received are
// kept only to search and sort them; every change reloads both from native code.
import { invoke } from './event.js';
import {
  byId,
  clearSettingsError,
  enterPresses,
  isBusy,
  latestWins,
  setBusy,
  showSettingsError,
  submitAddForm,
  whileBusy,
} from './page_ops.js';
import { wireSubtabs } from './navigation.js';
import { LongList } from './long_list.js';
import { listRow, rowButton, rowLine } from './list_rows.js';
import { emptyNotice, unreadableNotice } from './list_notices.js';
import { readTextFile, TextFileError, typedTextProblem } from './text_files.js';

const LOAD_FALLBACK = 'Brindlex could not load your vocabulary.';
const REACH_FALLBACK = 'Brindlex could not check how many words reach the speech engine.';
const WORD_FALLBACK = 'Brindlex could not save that custom word.';
const CORRECTION_FALLBACK = 'Brindlex could not save that auto-correction.';
const IMPORT_FALLBACK = 'Brindlex could not import those custom words.';
const FILE_FALLBACK = 'Brindlex could not read that vocabulary file.';
const REMOVE_WORD_FALLBACK = 'Brindlex could not remove that custom word.';
const REMOVE_CORRECTION_FALLBACK = 'Brindlex could not remove that auto-correction.';
const EMPTY_WORD = 'Enter a custom word.';
const EMPTY_CORRECTION = 'Enter both the heard text and its replacement.';
const EMPTY_BULK = 'Add at least one word or phrase first.';
const WORDS_EMPTY = 'No custom words yet — add one below.';
const CORRECTIONS_EMPTY = 'No auto-corrections yet — add one below.';

const isFilledText = (value) => typeof value === 'string' && value !== '';

/**
 * The language the A–Z sort follows: the first of `languages` that the collator knows, else
 * English. A process started under "C" or "POSIX" hands the web view no language, or the POSIX
 * one, whose collation orders by code point (capitals first, accents last): both get English.
 */
export function collationLocale(languages = navigator.languages ?? [navigator.language]) {
  for (const language of Array.isArray(languages) ? languages : []) {
    if (typeof language !== 'string') continue;
    const tag = language.split(/[.@]/)[0].replace(/_/g, '-');
    if (tag === '' || /^c$/i.test(tag) || /posix/i.test(tag)) continue;
    let supported;
    try {
      supported = Intl.Collator.supportedLocalesOf([tag]);
    } catch {
      continue; // not a language tag at all
    }
    if (supported.length > 0 && !/posix/i.test(supported[0])) return supported[0];
  }
  return 'en';
}

// Digits compare by value ("2" before "10"); case and accents do not count. The language is
// always named: the web view's default may be the POSIX one.
const collator = new Intl.Collator([collationLocale(), 'en'], { numeric: true, sensitivity: 'base' });

// The lists last received; each item's lower-cased search text is worked out at its first search.
let cachedWords = [];
let cachedCorrections = [];
const wordsView = { search: '', sort: 'newest' };
const correctionsView = { search: '', sort: 'newest' };
// The failure of the last load of the lists, null once one succeeded: while it stands both lists
// say so, whatever the search.
let loadFailure = null;
// Every load begins a turn: answers of a load that a newer one overtook are dropped.
const loadTurn = latestWins();

function entry(kind, text, removeLabel, onRemove) {
  return listRow(
    'snippet-item vocabulary-item',
    [rowLine(`snippet-trigger ${kind}`, text, text)],
    rowButton('snippet-remove-button vocabulary-remove-button', 'Remove', removeLabel, false, onRemove),
  );
}

function wordEntry(word) {
  return entry('vocabulary-word', word, `Remove custom word ${word}`, (button) =>
    removeEntry(button, 'remove_vocab_word', { word }, REMOVE_WORD_FALLBACK),
  );
}

function correctionEntry(correction) {
  return entry(
    'vocabulary-correction',
    `${correction.from} -> ${correction.to}`,
    `Remove auto-correction ${correction.from}`,
    (button) => removeEntry(button, 'remove_correction', { from: correction.from }, REMOVE_CORRECTION_FALLBACK),
  );
}

// Each list container shows its entries through one LongList, made on first use. An emptied list
// hands the focus to its add form.
const EMPTY_FOCUS = { 'vocabulary-words-list': 'vocabulary-word-input', 'corrections-list': 'correction-from-input' };
const longLists = new WeakMap();
function longListOf(container) {
  let list = longLists.get(container);
  if (!list) {
    list = new LongList(container, { emptyFocus: () => byId(EMPTY_FOCUS[container.id]) });
    longLists.set(container, list);
  }
  return list;
}

// The items of one load in each order, worked out once per load and sort, so that a search
// keystroke only filters.
const orderings = new WeakMap();
function ordered(items, sort, sortValue) {
  let byOrder = orderings.get(items);
  if (!byOrder) {
    byOrder = {};
    orderings.set(items, byOrder);
  }
  if (!byOrder[sort]) {
    const copy = items.slice();
    if (sort === 'az') {
      // Array sort is stable: equal values keep the stored order.
      copy.sort((a, b) => collator.compare(sortValue(a), sortValue(b)));
    } else {
      copy.reverse();
    }
    byOrder[sort] = copy;
  }
  return byOrder[sort];
}

/**
 * Renders one list into `container`: `items` in stored order, filtered by the view's search text
 * and ordered by its sort. `searchText(item)` and `sortValue(item)` give what an item is searched
 * and sorted by; `build(item)` makes its entry. `fromTop` shows the list from its first entry
 * (a new search or sort); otherwise the list stays scrolled where it was.
 */
export function renderFilteredList(container, items, view, emptyText, build, searchText, sortValue, fromTop = false) {
  const list = longListOf(container);
  const query = view.search.trim();
  if (items.length === 0 && query === '') {
    list.showNotice(emptyNotice(emptyText));
    return;
  }
  const needle = query.toLocaleLowerCase();
  const all = ordered(items, view.sort === 'az' ? 'az' : 'newest', sortValue);
  const kept = needle === '' ? all : all.filter((item) => searchText(item).includes(needle));
  if (kept.length === 0) {
    list.showNotice(emptyNotice(`No matches for \u201c${query}\u201d.`));
    return;
  }
  list.show(kept, build, { fromTop });
}

const LISTS = {
  words: {
    id: 'vocabulary-words-list',
    items: () => cachedWords,
    view: wordsView,
    emptyText: WORDS_EMPTY,
    adding: 'custom words',
    build: (item) => wordEntry(item.word),
    searchText: (item) => (item.lower ??= item.word.toLocaleLowerCase()),
    sortValue: (item) => item.word,
  },
  corrections: {
    id: 'corrections-list',
    items: () => cachedCorrections,
    view: correctionsView,
    emptyText: CORRECTIONS_EMPTY,
    adding: 'auto-corrections',
    build: (item) => correctionEntry(item),
    searchText: (item) => (item.lower ??= `${item.from} ${item.to}`.toLocaleLowerCase()),
    sortValue: (item) => item.from,
  },
};

function renderList(kind, fromTop = false) {
  const list = LISTS[kind];
  if (loadFailure !== null) {
    longListOf(byId(list.id)).showNotice(
      unreadableNotice({
        fileName: 'vocabulary.json',
        what: 'vocabulary',
        adding: list.adding,
        failure: loadFailure.reason,
        fallback: LOAD_FALLBACK,
      }),
    );
    return;
  }
  renderFilteredList(
    byId(list.id),
    list.items(),
    list.view,
    list.emptyText,
    list.build,
    list.searchText,
    list.sortValue,
    fromTop,
  );
}

function renderLists() {
  renderList('words');
  renderList('corrections');
}

function renderVocabulary(vocabulary) {
  const words = vocabulary && Array.isArray(vocabulary.words) ? vocabulary.words : [];
  const corrections = vocabulary && Array.isArray(vocabulary.corrections) ? vocabulary.corrections : [];
  cachedWords = words.filter(isFilledText).map((word) => ({ word, lower: null }));
  cachedCorrections = corrections
    .filter((c) => c && isFilledText(c.from) && isFilledText(c.to))
    .map((c) => ({ from: c.from, to: c.to, lower: null }));
  renderLists();
}

// A count as a number: numbers as they are, numeric texts read; anything else is not a number.
function asNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

/** The reach line's text, or null when the answer carries no usable counts. */
export function reachText(reach) {
  const saved = asNumber(reach && reach.saved);
  const heard = asNumber(reach && reach.heard);
  if (!Number.isFinite(saved) || !Number.isFinite(heard)) return null;
  let text = `${heard} of ${saved} words are sent to the speech engine.`;
  if (saved > heard) {
    text += ' The rest are still saved, and still used to correct spelling after listening.';
    if (reach.provider === 'groq') text += " OpenAI's engine can use all of them.";
  }
  return text;
}

function renderReach(reach) {
  const line = byId('vocabulary-reach');
  const text = reachText(reach);
  line.textContent = text ?? '';
  line.hidden = text === null;
}

/** Reads and shows the vocabulary; `quiet`: failures show only in the lists, not the error line. */
export async function loadVocabulary({ quiet = false } = {}) {
  const current = loadTurn();
  const [vocabulary, reach] = await Promise.allSettled([invoke('get_vocabulary'), invoke('vocabulary_reach')]);
  if (!current()) return;
  if (vocabulary.status === 'fulfilled') {
    loadFailure = null;
    renderVocabulary(vocabulary.value);
  } else {
    loadFailure = { reason: vocabulary.reason };
    renderVocabulary(null);
    if (!quiet) showSettingsError(vocabulary.reason, LOAD_FALLBACK);
  }
  if (reach.status === 'fulfilled') {
    renderReach(reach.value);
  } else {
    renderReach(null);
    if (!quiet) showSettingsError(reach.reason, REACH_FALLBACK);
  }
}

// The pieces of a pasted list as the summary names them.
function listPieces(text) {
  return text
    .split(/[\n\r,;\t]+/)
    .map((piece) => piece.trim().replace(/^"/, '').replace(/"$/, '').trim())
    .filter((piece) => piece !== '');
}

const countOrZero = (value) => {
  const number = asNumber(value);
  return Number.isFinite(number) ? number : 0;
};
const verb = (count) => (count === 1 ? 'was' : 'were');

/** The sentence shown after a bulk add, from the command's answer and the text that was sent. */
export function bulkAddSummary(answer, sentText) {
  const added = countOrZero(answer && answer.added);
  const duplicates = countOrZero(answer && answer.duplicates);
  const skipped = countOrZero(answer && answer.skipped);
  const saved = asNumber(answer && answer.saved_total);
  const heard = asNumber(answer && answer.heard_total);
  const pieces = listPieces(typeof sentText === 'string' ? sentText : '');

  let text =
    added >= 1 && added <= 6 && duplicates === 0 && skipped === 0 && pieces.length === added
      ? `Added ${added}: ${pieces.join(', ')}.`
      : `Added ${added}.`;
  const clauses = [];
  if (duplicates !== 0) clauses.push(`${duplicates} ${verb(duplicates)} already there`);
  if (skipped !== 0) clauses.push(`${skipped} ${verb(skipped)} skipped`);
  if (clauses.length > 0) text += ` ${clauses.join(', ')}.`;
  if (Number.isFinite(saved) && Number.isFinite(heard)) {
    text +=
      saved === heard
        ? ` You now have ${saved} ${saved === 1 ? 'word' : 'words'}, and all of them are sent to the speech engine.`
        : ` You now have ${saved} words; ${heard} of them are sent to the speech engine, and the rest are still used to correct spelling.`;
  }
  return text;
}

function showImportMessage(text) {
  const line = byId('vocabulary-import-message');
  line.textContent = text;
  line.hidden = text === '';
  if (text !== '') line.scrollIntoView({ block: 'nearest' });
}

// A change failed: show the lists as native code now holds them, then the failure.
async function reloadAfterFailure(failure, fallback) {
  await loadVocabulary();
  showSettingsError(failure, fallback);
}

/** Adds every word of `text` at once; `button`, when given, is busy while the call runs. */
export async function addWordList(text, button = null) {
  if (button && isBusy(button)) return;
  clearSettingsError();
  if (text.trim() === '') {
    showImportMessage(EMPTY_BULK);
    return;
  }
  // Pasted text is held to the same bounds as a chosen file: no huge or binary lists.
  const problem = typedTextProblem(text, 'The pasted list');
  if (problem) {
    showSettingsError(`${IMPORT_FALLBACK} ${problem}`);
    return;
  }
  if (button) setBusy(button, true);
  try {
    let answer;
    try {
      answer = await invoke('add_vocab_words', { text });
    } catch (failure) {
      await reloadAfterFailure(failure, IMPORT_FALLBACK);
      return;
    }
    byId('vocabulary-bulk-input').value = '';
    await loadVocabulary();
    showImportMessage(bulkAddSummary(answer, text));
  } finally {
    if (button) setBusy(button, false);
  }
}

async function addFromFile() {
  const input = byId('vocabulary-file-input');
  const file = input.files && input.files[0];
  if (!file) return;
  clearSettingsError();
  await whileBusy(input, async () => {
    let text;
    try {
      text = await readTextFile(file);
    } catch (failure) {
      input.value = '';
      showSettingsError(failure instanceof TextFileError ? `${FILE_FALLBACK} ${failure.message}` : FILE_FALLBACK);
      return;
    }
    input.value = ''; // the same file can be chosen again
    await addWordList(text);
  });
}

async function removeEntry(button, command, args, fallback) {
  if (isBusy(button)) return;
  clearSettingsError();
  setBusy(button, true);
  try {
    await invoke(command, args);
  } catch (failure) {
    setBusy(button, false);
    await reloadAfterFailure(failure, fallback);
    return;
  }
  await loadVocabulary();
}

// A search or sort changes only its own list, shown again from its first entry.
function wireView(searchId, sortId, kind) {
  const { view } = LISTS[kind];
  byId(searchId).addEventListener('input', (event) => {
    view.search = event.target.value;
    renderList(kind, true);
  });
  byId(sortId).addEventListener('change', (event) => {
    view.sort = event.target.value === 'az' ? 'az' : 'newest';
    renderList(kind, true);
  });
}

export function wireVocabulary() {
  wireSubtabs('vocab-subtabs', 'sub-vocab-');
  wireView('vocabulary-search-input', 'vocabulary-sort-select', 'words');
  wireView('correction-search-input', 'correction-sort-select', 'corrections');
  const wordButton = byId('add-vocab-word-button');
  enterPresses(byId('vocabulary-word-input'), wordButton);
  wordButton.addEventListener('click', () =>
    submitAddForm({
      button: wordButton,
      inputs: [byId('vocabulary-word-input')],
      emptyText: EMPTY_WORD,
      command: 'add_vocab_word',
      args: ([word]) => ({ word }),
      fallback: WORD_FALLBACK,
      reload: loadVocabulary,
    }),
  );
  const correctionButton = byId('add-correction-button');
  correctionButton.addEventListener('click', () =>
    submitAddForm({
      button: correctionButton,
      inputs: [byId('correction-from-input'), byId('correction-to-input')],
      emptyText: EMPTY_CORRECTION,
      command: 'add_correction',
      args: ([from, to]) => ({ from, to }),
      fallback: CORRECTION_FALLBACK,
      reload: loadVocabulary,
    }),
  );
  const listButton = byId('add-vocab-words-button');
  listButton.addEventListener('click', () => addWordList(byId('vocabulary-bulk-input').value, listButton));
  byId('vocabulary-file-input').addEventListener('change', addFromFile);
}
