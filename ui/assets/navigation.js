// Panel and subtab switching: by class alone, nothing is created or destroyed.
import { byId, clearSettingsError, rovingTabStop, wireArrowKeys } from './page_ops.js';

/** `onOpen(name, panel)` runs after the panel `name` (its section `panel`) was opened. */
export function wireNavigation(onOpen = () => {}) {
  const nav = byId('side-nav');
  const items = [...nav.querySelectorAll('.nav-item')];
  for (const item of items) {
    item.addEventListener('click', () => {
      for (const other of items) {
        other.classList.remove('is-active');
        other.removeAttribute('aria-current');
      }
      for (const panel of document.querySelectorAll('main.content section.panel')) {
        panel.classList.remove('is-active');
      }
      item.classList.add('is-active');
      item.setAttribute('aria-current', 'page');
      const panel = byId(`panel-${item.dataset.panel}`);
      panel?.classList.add('is-active');
      clearSettingsError();
      if (panel) onOpen(item.dataset.panel, panel);
    });
  }
}

/**
 * Wires one subtab list: `listId` the tab list, `prefix` the subpanel id prefix ("sub-templates-").
 * `onChoose(name)` runs after a switch, for panels that load on first view. The list is one Tab
 * stop (the chosen tab); the arrow keys, Home and End choose another.
 */
export function wireSubtabs(listId, prefix, onChoose = () => {}) {
  const list = byId(listId);
  if (!list) return;
  const tabs = [...list.querySelectorAll('.subtab')];
  const panel = list.closest('section.panel');
  const choose = (tab) => {
    for (const other of tabs) {
      other.classList.remove('is-on');
      other.setAttribute('aria-selected', 'false');
    }
    for (const sub of panel.querySelectorAll('.subpanel')) sub.classList.remove('is-on');
    tab.classList.add('is-on');
    tab.setAttribute('aria-selected', 'true');
    rovingTabStop(tabs, tab);
    byId(`${prefix}${tab.dataset.sub}`)?.classList.add('is-on');
    onChoose(tab.dataset.sub);
  };
  for (const tab of tabs) tab.addEventListener('click', () => choose(tab));
  wireArrowKeys(tabs, choose);
  rovingTabStop(tabs, tabs.find((tab) => tab.classList.contains('is-on')) ?? tabs[0]);
}
