// The active template selects (Home and Templates): every template by its bounded label, in the
// order stored, with the chosen one selected.
//
// A select in view restyles and measures all its options on any change of one: in WebKitGTK a
// third of a second at 10,000 templates for one added or removed, and as much again whenever the
// select comes into view. So past LISTED_WHOLE options a select the user is not using holds only
// "None" and the chosen template; it gets the whole list the moment the user turns to it (focus,
// a press, a key), before the web view opens its popup or moves its choice.
import { optionLabel } from './page_ops.js';

const LISTED_WHOLE = 500;
// Options beyond this many to take out are replaced all at once rather than one by one.
const OPTIONS_REPLACED_WHOLE = 1000;

// Per select: the names it offers after "None" and the chosen one ('' for None).
const offered = new WeakMap();

// The value and the tooltip keep the whole name; the label is bounded.
function optionFor(name) {
  if (name === '') return new Option('None', '');
  const made = new Option(optionLabel(name), name);
  made.title = name;
  return made;
}

// Changes the select's options only where they differ from `wanted`: a save or a removal among
// thousands adds or takes out one option.
function showOptions(select, wanted) {
  const label = (name) => (name === '' ? 'None' : optionLabel(name));
  const options = select.options;
  const same = (option, index) => option.value === wanted[index] && option.textContent === label(wanted[index]);
  let head = 0;
  while (head < options.length && head < wanted.length && same(options[head], head)) head += 1;
  let tail = 0;
  while (
    tail < options.length - head &&
    tail < wanted.length - head &&
    same(options[options.length - 1 - tail], wanted.length - 1 - tail)
  ) {
    tail += 1;
  }
  const fresh = document.createDocumentFragment();
  if (options.length - tail - head > OPTIONS_REPLACED_WHOLE) {
    for (const name of wanted) fresh.append(optionFor(name));
    select.replaceChildren(fresh);
    return;
  }
  for (let index = options.length - tail - 1; index >= head; index -= 1) options[index].remove();
  for (let index = head; index < wanted.length - tail; index += 1) fresh.append(optionFor(wanted[index]));
  select.insertBefore(fresh, options[head] ?? null);
}

function showWhole(select) {
  const { names, chosen } = offered.get(select);
  showOptions(select, ['', ...names]);
  select.value = chosen;
}

// Shows `names` (the templates' names in their order) in `select` with `chosen` selected.
export function showTemplateChoice(select, names, chosen) {
  offered.set(select, { names, chosen });
  if (names.length < LISTED_WHOLE || document.activeElement === select) {
    showWhole(select);
    return;
  }
  showOptions(select, chosen === '' ? [''] : ['', chosen]);
  select.value = chosen;
}

// The select lists every template before the user's press, key or focus reaches it.
export function wireTemplateChoice(select) {
  const whole = () => {
    const shown = offered.get(select);
    if (shown && select.options.length !== shown.names.length + 1) showWhole(select);
  };
  for (const type of ['focus', 'mousedown', 'keydown']) select.addEventListener(type, whole);
}
