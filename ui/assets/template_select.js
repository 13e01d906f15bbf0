// The active template choosers (Home and Templates): a button (role combobox) that shows the
// chosen template and opens a list box of "None" and every template by its bounded label, in the
// order stored.
//
// A native select builds, restyles and measures all its options whenever it opens: at 10,000
// templates the window froze for a second. The list box here is a long list, so opening it, moving
// in it or typing a name costs as much as a screenful, whatever the count.
//
// The button keeps the chosen name as its `value` and sends "change" when the user picks another,
// as a select would. Keys: Down, Up, Enter or Space open the list; in it, Up, Down, Home, End,
// Page Up and Page Down move, Enter or Space picks, Escape and Tab close without a change; typed
// characters (open or closed) move to the next template whose name begins with them.
import { optionLabel } from './page_ops.js';
import { LongList } from './long_list.js';

// Keys typed within this long of each other make one name to find.
const TYPED_RUN_MS = 700;
// Rows a Page Up or Page Down moves.
const PAGE_ROWS = 10;
// The list box's tallest height, and the room it leaves at the window's edge.
const LIST_MAX_PX = 320;
const EDGE_PX = 8;

const NONE = 'None';

// Per chooser: the names offered, the chosen one, its list box and long list, whether it is open,
// the active entry, and the typed run with the time of its last key.
const choosers = new WeakMap();

const labelOf = (name) => (name === '' ? NONE : optionLabel(name));

// The entries the list box offers: "None" first, then the templates.
const entryName = (state, index) => (index === 0 ? '' : state.names[index - 1]);
const entryCount = (state) => state.names.length + 1;

function chosenIndex(state) {
  if (state.chosen === '') return 0;
  const at = state.names.indexOf(state.chosen);
  return at < 0 ? 0 : at + 1;
}

function showChosen(button, state) {
  button.value = state.chosen;
  button.textContent = labelOf(state.chosen);
  button.title = state.chosen;
}

const optionId = (state, index) => `${state.box.id}-${index}`;

function optionRow(button, state, index, chosenAt) {
  const row = document.createElement('div');
  row.className = 'template-choice';
  row.id = optionId(state, index);
  const name = entryName(state, index);
  row.textContent = labelOf(name);
  if (name !== '') row.title = name;
  row.setAttribute('aria-selected', String(index === chosenAt));
  row.classList.toggle('is-active', index === state.active);
  // The focus stays on the button, so its keys keep working and the list closes on leaving it.
  row.addEventListener('mousedown', (event) => event.preventDefault());
  row.addEventListener('click', () => pick(button, state, index));
  return row;
}

// Places the (shown, drawn) list box under the button, or over it when it fits only there or
// there is more room there.
function placeBox(button, state) {
  const around = button.getBoundingClientRect();
  const below = innerHeight - around.bottom - EDGE_PX;
  const above = around.top - EDGE_PX;
  const box = state.box;
  const needed = Math.min(LIST_MAX_PX, state.list.rowPitch * entryCount(state) + box.offsetHeight - box.clientHeight);
  const downwards = below >= needed || below >= above;
  box.style.left = `${Math.round(around.left)}px`;
  box.style.width = `${Math.round(around.width)}px`;
  box.style.maxHeight = `${Math.max(0, Math.min(LIST_MAX_PX, downwards ? below : above))}px`;
  box.style.top = downwards ? `${Math.round(around.bottom + 2)}px` : '';
  box.style.bottom = downwards ? '' : `${Math.round(innerHeight - around.top + 2)}px`;
}

// Scrolls the active entry into the box's view and marks it.
function markActive(button, state, index) {
  const previous = state.list.shownRow(state.active);
  if (previous) previous.classList.remove('is-active');
  state.active = index;
  const box = state.box;
  const pitch = state.list.rowPitch;
  if (pitch > 0) {
    const top = index * pitch;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + pitch > box.scrollTop + box.clientHeight) box.scrollTop = top + pitch - box.clientHeight;
  }
  state.list.draw();
  const row = state.list.shownRow(index);
  if (row) row.classList.add('is-active');
  button.setAttribute('aria-activedescendant', optionId(state, index));
}

function drawEntries(button, state) {
  const entries = Array.from({ length: entryCount(state) }, (_, index) => index);
  const chosenAt = chosenIndex(state); // looked up once, not for every row drawn
  state.list.show(entries, (index) => optionRow(button, state, index, chosenAt));
}

function open(button, state, index = chosenIndex(state)) {
  if (state.open) return;
  state.open = true;
  state.active = index;
  state.box.hidden = false;
  button.setAttribute('aria-expanded', 'true');
  drawEntries(button, state);
  placeBox(button, state);
  state.box.scrollTop = Math.max(0, index * state.list.rowPitch - state.box.clientHeight / 2);
  markActive(button, state, index);
}

function close(button, state) {
  if (!state.open) return;
  state.open = false;
  state.box.hidden = true;
  button.setAttribute('aria-expanded', 'false');
  button.removeAttribute('aria-activedescendant');
}

function pick(button, state, index) {
  close(button, state);
  const name = entryName(state, index);
  if (name === state.chosen || button.disabled) return;
  state.chosen = name;
  showChosen(button, state);
  button.dispatchEvent(new Event('change', { bubbles: true }));
}

// The next entry, from `from` on and round to the start, whose name begins with `typed` (lower case).
export function findTyped(names, typed, from) {
  const count = names.length + 1;
  for (let step = 0; step < count; step += 1) {
    const index = (from + step) % count;
    const name = index === 0 ? NONE.toLowerCase() : names[index - 1].toLowerCase();
    if (name.startsWith(typed)) return index;
  }
  return -1;
}

// A typed character: a fresh run looks from the entry after the active one, a longer run from the
// active one itself (so "T 1" goes on from where "T " led).
function typeToFind(button, state, key, now) {
  const fresh = now - state.typedAt > TYPED_RUN_MS;
  state.typed = (fresh ? '' : state.typed) + key.toLowerCase();
  state.typedAt = now;
  const current = state.open ? state.active : chosenIndex(state);
  const found = findTyped(state.names, state.typed, fresh ? current + 1 : current);
  if (!state.open) open(button, state, found < 0 ? current : found);
  else if (found >= 0) markActive(button, state, found);
}

function onKey(button, state, event) {
  if (button.disabled || event.ctrlKey || event.metaKey) return;
  const now = performance.now();
  const typing = now - state.typedAt <= TYPED_RUN_MS && state.typed !== '';
  if ([...event.key].length === 1 && !event.altKey && (event.key !== ' ' || typing)) {
    event.preventDefault();
    typeToFind(button, state, event.key, now);
    return;
  }
  const last = entryCount(state) - 1;
  if (!state.open) {
    if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(event.key)) {
      event.preventDefault();
      open(button, state);
    }
    return;
  }
  const moves = {
    ArrowDown: state.active + 1,
    ArrowUp: state.active - 1,
    Home: 0,
    End: last,
    PageDown: state.active + PAGE_ROWS,
    PageUp: state.active - PAGE_ROWS,
  };
  if (event.key in moves) {
    event.preventDefault();
    if (event.altKey && event.key === 'ArrowUp') pick(button, state, state.active);
    else markActive(button, state, Math.max(0, Math.min(last, moves[event.key])));
  } else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    pick(button, state, state.active);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    close(button, state);
  } else if (event.key === 'Tab') {
    close(button, state);
  }
}

// Shows `names` (the templates' names in their order) in the chooser with `chosen` chosen.
export function showTemplateChoice(button, names, chosen) {
  const state = choosers.get(button);
  if (!state) return;
  const previous = { names: state.names, active: state.active };
  state.names = names;
  state.chosen = names.includes(chosen) ? chosen : '';
  showChosen(button, state);
  if (state.open) {
    // The entry the user was on stays active while its template is still there.
    const onName = entryName(previous, previous.active);
    const kept = onName === '' ? 0 : names.indexOf(onName) + 1;
    drawEntries(button, state);
    markActive(button, state, kept > 0 || onName === '' ? kept : chosenIndex(state));
  }
}

// Makes the list box of the chooser `button` and takes its presses and keys.
export function wireTemplateChoice(button) {
  const box = document.createElement('div');
  box.id = `${button.id}-list`;
  box.className = 'template-choices';
  box.hidden = true;
  const label = button.labels && button.labels[0];
  if (label) {
    label.id ||= `${button.id}-label`;
    box.setAttribute('aria-labelledby', label.id);
  }
  button.after(box);
  button.setAttribute('aria-controls', box.id);
  const state = {
    names: [],
    chosen: '',
    box,
    list: new LongList(box, { role: 'listbox', rowRole: 'option', focusable: false }),
    open: false,
    active: 0,
    typed: '',
    typedAt: -Infinity,
  };
  choosers.set(button, state);
  showChosen(button, state);
  button.addEventListener('click', () => {
    if (state.open) close(button, state);
    else if (!button.disabled) open(button, state);
  });
  button.addEventListener('keydown', (event) => onKey(button, state, event));
  // Space clicks a button when it is let go: the keydown has already opened or picked.
  button.addEventListener('keyup', (event) => event.key === ' ' && event.preventDefault());
  button.addEventListener('blur', () => close(button, state));
  // A press elsewhere, a scroll of the page or a new window size leaves the box where it was: it closes.
  document.addEventListener(
    'mousedown',
    (event) => {
      if (state.open && !button.contains(event.target) && !box.contains(event.target)) close(button, state);
    },
    true,
  );
  document.addEventListener('scroll', (event) => event.target !== box && close(button, state), true);
  addEventListener('resize', () => close(button, state));
}
