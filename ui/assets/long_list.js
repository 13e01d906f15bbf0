// A list of any length in its own scrolling box of bounded height: only the rows in and near the
// view are in the document, placed at their offsets, so showing, searching or scrolling 10,000
// entries costs as much as a screenful. Every row has the height of the first one drawn (the style
// keeps each row to one line), so an entry's place is its index times that height.

// Rows drawn beyond each edge of the view, so a quick scroll does not show a gap.
const OVERSCAN_ROWS = 8;
// Rows drawn while the box has no size yet (its panel not shown).
const UNSIZED_ROWS = 24;

export class LongList {
  /**
   * `container` becomes the scrolling box; it keeps its own classes and attributes. A list box
   * names its roles (`role`, `rowRole`) and, when the focus stays on a control of its own, is no
   * Tab stop (`focusable` false). `emptyFocus()` names the control that takes the focus when a
   * list holding it becomes empty.
   */
  constructor(container, { role = 'list', rowRole = 'listitem', focusable = true, emptyFocus = () => null } = {}) {
    this.container = container;
    this.role = role;
    this.rowRole = rowRole;
    this.focusable = focusable;
    this.emptyFocus = emptyFocus;
    this.items = [];
    this.build = null;
    this.rowPitch = 0;
    this.drawn = { first: 0, last: -1 };
    // The rows in the document by index, in index order: a scroll keeps those still in range, so
    // the row holding the focus, or a button's state, stays while it is in view.
    this.rows = new Map();
    container.classList.add('long-list');
    container.addEventListener('scroll', () => this.draw(), { passive: true });
    // The box gets its size when its panel is first shown, and changes it with the window: the
    // rows are measured again then.
    new ResizeObserver(() => {
      this.rowPitch = 0;
      this.draw();
    }).observe(container);
  }

  /**
   * Shows `items`, each made a row by `build(item)`. `fromTop` scrolls the box back to the first
   * row (a new search or sort); otherwise the box stays where the user left it (a reload).
   */
  show(items, build, { fromTop = false } = {}) {
    const focus = this.focusedRowButton();
    this.items = items;
    this.build = build;
    this.rows.clear();
    // A list of rows: keyboard users scroll the box itself.
    this.container.setAttribute('role', this.role);
    if (this.focusable) this.container.tabIndex = 0;
    if (fromTop) this.container.scrollTop = 0;
    this.draw(true);
    if (focus) this.refocus(focus);
  }

  /** Shows one notice in place of the rows; the box is then neither a list nor a Tab stop. */
  showNotice(notice) {
    const focus = this.focusedRowButton();
    this.items = [];
    this.build = null;
    this.rows.clear();
    this.drawn = { first: 0, last: -1 };
    this.container.classList.remove('has-rows');
    this.container.style.removeProperty('--long-list-height');
    this.container.removeAttribute('role');
    this.container.removeAttribute('tabindex');
    this.container.replaceChildren(notice);
    if (focus || document.activeElement === this.container) this.emptyFocus()?.focus();
  }

  // The row button holding the focus: its name, class and row, so that the focus survives the rows
  // being drawn anew.
  focusedRowButton() {
    const focused = document.activeElement;
    if (!(focused instanceof HTMLButtonElement) || !this.container.contains(focused)) return null;
    const index = [...this.rows].find(([, row]) => row.contains(focused))?.[0];
    if (index === undefined) return null;
    return { label: focused.getAttribute('aria-label'), className: focused.className, index };
  }

  // Gives the focus back to the same button when its entry is still shown at the same place or
  // near it, else to the same button of the row now in its place (the entry after a removed one, or
  // the one before when it was the last).
  refocus({ label, className, index }) {
    const buttons = (row) => (row ? [...row.querySelectorAll('button')] : []);
    const near = [index, index - 1, index + 1].map((i) => this.rows.get(i));
    const same = near.flatMap(buttons).find((b) => b.getAttribute('aria-label') === label);
    const inPlace = buttons(this.rows.get(Math.min(index, this.items.length - 1))).find(
      (b) => b.className === className,
    );
    (same ?? inPlace)?.focus();
  }

  row(index) {
    const row = this.build(this.items[index]);
    row.setAttribute('role', this.rowRole);
    row.setAttribute('aria-setsize', String(this.items.length));
    row.setAttribute('aria-posinset', String(index + 1));
    return row;
  }

  /** The row of entry `index` when it is in the document, else null. */
  shownRow(index) {
    return this.rows.get(index) ?? null;
  }

  gap() {
    return Number.parseFloat(getComputedStyle(this.container).rowGap) || 0;
  }

  // The pitch of a row as drawn (its height plus the list's gap), from a row in the document or,
  // when there is none, the first row drawn alone; 0 while the box is not shown.
  measure() {
    let probe = this.rows.values().next().value;
    if (!probe) {
      probe = this.row(0);
      this.rows.set(0, probe);
      this.container.replaceChildren(probe);
    }
    if (probe.offsetHeight === 0) return 0;
    return probe.offsetHeight + this.gap();
  }

  /** Draws the rows in and near the view; `rebuild` makes every row anew (new items). */
  draw(rebuild = false) {
    const count = this.items.length;
    if (!this.build || count === 0) return;
    let moved = rebuild;
    if (this.rowPitch === 0) {
      this.container.classList.add('has-rows');
      this.rowPitch = this.measure();
      moved = true;
    }
    const pitch = this.rowPitch || 1;
    const view = this.container.clientHeight;
    let first = 0;
    let last = Math.min(count, UNSIZED_ROWS) - 1;
    if (this.rowPitch > 0 && view > 0) {
      first = Math.max(0, Math.floor(this.container.scrollTop / pitch) - OVERSCAN_ROWS);
      last = Math.min(count - 1, Math.ceil((this.container.scrollTop + view) / pitch) + OVERSCAN_ROWS);
    }
    if (!moved && first === this.drawn.first && last === this.drawn.last) return;
    this.drawn = { first, last };
    // The box's scrolling height: every row and the gaps between them (drawn by the style).
    const height = this.rowPitch > 0 ? count * this.rowPitch - this.gap() : 0;
    this.container.style.setProperty('--long-list-height', `${height}px`);
    for (const [index, row] of this.rows) {
      if (index < first || index > last) {
        row.remove();
        this.rows.delete(index);
      }
    }
    // The rows kept are one run inside the range: new rows go before and after it.
    const before = document.createDocumentFragment();
    const after = document.createDocumentFragment();
    const rows = new Map();
    for (let index = first; index <= last; index += 1) {
      let row = this.rows.get(index);
      if (!row) {
        row = this.row(index);
        (this.rows.size > 0 && index < this.rows.keys().next().value ? before : after).append(row);
      }
      row.style.top = `${index * this.rowPitch}px`;
      rows.set(index, row);
    }
    if (this.rows.size === 0) {
      this.container.replaceChildren(after);
    } else {
      this.container.prepend(before);
      this.container.append(after);
    }
    this.rows = rows;
  }
}
