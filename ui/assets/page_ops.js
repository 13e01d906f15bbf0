// Page operations shared by every panel of the main window: the status line, the two error lines,
// failure texts, panel message lines, links to outside pages, reads whose late answers are dropped,
// busy controls, segmented controls and the library panels' add forms.
// Every text is set as text.
import { invoke } from './event.js';

export const RECORDING_FALLBACK = 'Brindlex could not finish that recording.';
export const API_KEY_FALLBACK = 'Brindlex could not update the API key.';

export const byId = (id) => document.getElementById(id);

export function setStatus(text) {
  const status = byId('status');
  if (!status) return;
  status.textContent = text;
  const line = status.closest('.status-line');
  if (line) line.classList.toggle('is-active', text !== 'idle' && text !== 'done');
}

// The failure itself when it is a text, else its `message` when that is a text.
function ownMessage(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return '';
}

// A message the user cannot see is no message: the view scrolls to a line just written, and not
// at all when the line is in view already.
function bringIntoView(line) {
  line.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function showLine(id, text) {
  const line = byId(id);
  if (!line) return;
  line.textContent = text;
  line.hidden = false;
  bringIntoView(line);
}

function clearLine(id) {
  const line = byId(id);
  if (!line) return;
  line.hidden = true;
  line.textContent = '';
}

export function showRecordingError(failure) {
  showLine('error-message', ownMessage(failure) || RECORDING_FALLBACK);
}

export function clearRecordingError() {
  clearLine('error-message');
}

export function showSettingsError(failure, fallback = API_KEY_FALLBACK) {
  showLine('settings-error', ownMessage(failure) || fallback || API_KEY_FALLBACK);
}

export function clearSettingsError() {
  clearLine('settings-error');
}

// The failure's own text: the failure itself, else its `message`, else its `error`, the first that is
// a non-empty text; the fallback when it carries none (an empty text would leave the line blank).
export function errorText(failure, fallback) {
  if (typeof failure === 'string' && failure !== '') return failure;
  if (failure && typeof failure.message === 'string' && failure.message !== '') return failure.message;
  if (failure && typeof failure.error === 'string' && failure.error !== '') return failure.error;
  return fallback;
}

/**
 * Sets a panel message line: the text (empty when none), shown only while it is not empty, with
 * the given error class set or removed as `isError` says.
 */
export function showPanelMessage(id, text, isError, errorClass = 'is-error') {
  const line = byId(id);
  if (!line) return;
  const value = typeof text === 'string' ? text : '';
  line.textContent = value;
  line.hidden = value === '';
  line.classList.toggle(errorClass, Boolean(isError));
  if (isError && value !== '') bringIntoView(line);
}

// Characters of a name shown in a select's option: the web view's popup is as wide as its longest
// label, so a long name would throw it across the screen.
export const OPTION_LABEL_MAX = 40;
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

/** `text` as an option shows it: whole when short, else cut after whole characters and ended with "…". */
export function optionLabel(text, max = OPTION_LABEL_MAX) {
  if (text.length <= max) return text;
  let label = '';
  let count = 0;
  for (const { segment } of graphemes.segment(text)) {
    if (count === max - 1) return `${label}…`;
    label += segment;
    count += 1;
  }
  return label;
}

export function openExternal(url) {
  return invoke('plugin:opener|open_url', { url });
}

/** Makes a link open its address in the system browser; a failure goes to the settings error line. */
export function wireExternalLink(id, url, fallback) {
  const link = byId(id);
  if (!link) return;
  link.addEventListener('click', async (event) => {
    event.preventDefault();
    try {
      await openExternal(url);
    } catch (failure) {
      showSettingsError(failure, fallback);
    }
  });
}

/**
 * Orders the answers that write one place of the page. Each call begins a turn and returns a check
 * that holds only while no later turn has begun: a read starts a turn and applies its answer only
 * when the check still holds, and a user's change of the same place starts one too, so an older
 * answer that arrives late never overwrites what is newer.
 */
export function latestWins() {
  let turn = 0;
  return () => {
    turn += 1;
    const mine = turn;
    return () => mine === turn;
  };
}

/**
 * Runs `read` in a new turn of `turn` (a latestWins()): its answer goes to `show`, or its failure
 * to `showFailure`, only while no later turn has begun.
 */
export async function showLatestRead(turn, read, show, showFailure) {
  const current = turn();
  let answer;
  try {
    answer = await read();
  } catch (failure) {
    if (current()) showFailure(failure);
    return;
  }
  if (current()) show(answer);
}

// A control whose call runs is busy, not disabled: a disabled control drops the keyboard focus to
// the page, a busy one keeps the focus and its Tab stop, looks off and ignores activation.
export function setBusy(control, busy) {
  if (busy) control.setAttribute('aria-disabled', 'true');
  else control.removeAttribute('aria-disabled');
}

export const isBusy = (control) => control.getAttribute('aria-disabled') === 'true';

/** Runs `work` with `control` busy; nothing runs when it is busy already. Answers what `work` answers. */
export async function whileBusy(control, work) {
  if (isBusy(control)) return undefined;
  setBusy(control, true);
  try {
    return await work();
  } finally {
    setBusy(control, false);
  }
}

// A click on a busy control (Space and Enter on a button click it too) is stopped before the
// control's own handlers see it, and a checkbox keeps its state.
function stopBusyActivation(event) {
  if (!(event.target instanceof Element) || !event.target.closest('[aria-disabled="true"]')) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

/** Makes every busy control of the page ignore activation; run once when the page starts. */
export function guardBusyControls() {
  document.addEventListener('click', stopBusyActivation, true);
}

/** Enter in the field `input` presses `button` (which does nothing while it is busy). */
export function enterPresses(input, button) {
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing || event.shiftKey || event.altKey || event.ctrlKey) return;
    event.preventDefault();
    button.click();
  });
}

/**
 * Moves the focus among `items` (the controls of one composite widget) as the WAI-ARIA tabs and
 * radio-group patterns do: Left and Right step, wrapping (Up and Down too with `upDown`, as in a
 * radio group), Home and End go to the ends. `choose(item)` runs on the item reached.
 */
export function wireArrowKeys(items, choose, { upDown = false } = {}) {
  for (const item of items) {
    item.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const at = items.indexOf(item);
      const steps = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: items.length - 1 };
      if (upDown) Object.assign(steps, { ArrowUp: at - 1, ArrowDown: at + 1 });
      const next = steps[event.key];
      if (next === undefined) return;
      event.preventDefault();
      const target = items[(next + items.length) % items.length];
      target.focus();
      choose(target);
    });
  }
}

/** Gives only `current` of `items` a Tab stop: the widget is one stop, the arrows move inside it. */
export function rovingTabStop(items, current) {
  for (const item of items) item.tabIndex = item === current ? 0 : -1;
}

/** Marks the segment of the segmented control `groupId` whose mode is `mode` as the chosen one. */
export function showChosenSegment(groupId, mode) {
  const segments = [...byId(groupId).querySelectorAll('.segment')];
  for (const segment of segments) {
    const chosen = segment.dataset.mode === mode;
    segment.classList.toggle('is-active', chosen);
    segment.setAttribute('aria-checked', chosen ? 'true' : 'false');
  }
  rovingTabStop(segments, segments.find((s) => s.dataset.mode === mode) ?? segments[0]);
}

/**
 * Wires the segmented control `groupId` as a radio group: a click on a segment, or an arrow key
 * reaching it, runs `choose(mode)`.
 */
export function wireSegments(groupId, choose) {
  const segments = [...byId(groupId).querySelectorAll('.segment')];
  const pick = (segment) => choose(segment.dataset.mode);
  for (const segment of segments) segment.addEventListener('click', () => pick(segment));
  wireArrowKeys(segments, pick, { upDown: true });
}

/**
 * One add form of a library panel. The `inputs` are read trimmed; when any is empty, `emptyText`
 * goes to the settings error line and nothing is sent, and when `refuse(values)` answers a
 * sentence, that does. Otherwise `button` is busy while `command` runs with `args(values)`: on
 * success the inputs and `alsoEmpty` are emptied and `reload` shows the list; on failure the
 * fields keep their text, `reload` shows what native code holds now, and then the failure.
 */
export async function submitAddForm({
  button,
  inputs,
  alsoEmpty = [],
  emptyText,
  refuse = () => null,
  command,
  args,
  fallback,
  reload,
}) {
  clearSettingsError();
  const values = inputs.map((input) => input.value.trim());
  if (values.some((value) => value === '')) {
    showSettingsError(emptyText);
    return;
  }
  const refusal = refuse(values);
  if (refusal) {
    showSettingsError(refusal);
    return;
  }
  await whileBusy(button, async () => {
    try {
      await invoke(command, args(values));
    } catch (failure) {
      await reload();
      showSettingsError(failure, fallback);
      return;
    }
    for (const input of [...inputs, ...alsoEmpty]) input.value = '';
    await reload();
  });
}
