// What the rows of the library lists are made of: a block of text lines and the row's buttons,
// and how a row button runs its command. Every text is set as text.
import { invoke } from './event.js';
import { clearSettingsError, isBusy, setBusy } from './page_ops.js';

/** A line of a row's text block: `text`, and `title` as its tooltip when one is given. */
export function rowLine(className, text, title) {
  const line = document.createElement('p');
  line.className = className;
  line.textContent = text;
  if (title !== undefined) line.title = title;
  return line;
}

/** A button of a row, named `label` for assistive technology; a click hands it to `onClick` unless it is busy. */
export function rowButton(className, text, label, busy, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = text;
  button.setAttribute('aria-label', label);
  setBusy(button, busy);
  button.addEventListener('click', () => {
    if (!isBusy(button)) onClick(button);
  });
  return button;
}

/** A row of class `className`: the `lines` in its text block, then `after` (its buttons). */
export function listRow(className, lines, after) {
  const row = document.createElement('div');
  row.className = className;
  const content = document.createElement('div');
  content.className = 'snippet-content';
  content.append(...lines);
  row.append(content, after);
  return row;
}

/**
 * Runs a row button's `command` for the entry `key`: the settings error line is cleared, and the
 * button is busy and `key` in `busy` while it runs, so that a row drawn again meanwhile keeps its
 * button busy. Answers null when it succeeded, else {failure}; the button stays busy either way.
 */
export async function runRowCommand(button, busy, key, command, args) {
  clearSettingsError();
  setBusy(button, true);
  busy.add(key);
  try {
    await invoke(command, args);
    return null;
  } catch (failure) {
    return { failure };
  } finally {
    busy.delete(key);
  }
}
