// Template library subtab: browse the published packs and install a whole pack or a selection.
import { invoke } from './event.js';
import { byId, clearSettingsError, errorText, setBusy, showPanelMessage } from './page_ops.js';
import { refreshTemplates } from './templates_panel.js';

const LOAD_FALLBACK = 'Brindlex could not load the template library.';
const PACK_FALLBACK = 'Brindlex could not install that pack.';
const SELECTION_FALLBACK = 'Brindlex could not install the selection.';
const NOTHING_TICKED = 'Tick the templates you want first, then press Install selected.';
const INSTALLED_MS = 2500;
// The library line's own warning style changes only its colour.
const WARNING_CLASS = 'is-warning';

let loading = false;

function libraryMessage(text, isWarning = false) {
  showPanelMessage('library-message', text, isWarning, WARNING_CLASS);
}

const asText = (value) => (typeof value === 'string' ? value : '');

function packBlock(pack) {
  const refs = Array.isArray(pack && pack.templates) ? pack.templates : [];
  const block = document.createElement('details');
  block.className = 'library-pack';
  const head = document.createElement('summary');
  head.className = 'library-pack-head';
  const title = document.createElement('strong');
  title.textContent = asText(pack && pack.title);
  const count = document.createElement('span');
  count.className = 'library-pack-count';
  count.textContent = `${refs.length} templates`;
  head.append(title, count);

  const blurb = document.createElement('p');
  blurb.className = 'templates-note';
  blurb.textContent = asText(pack && pack.blurb);

  const names = document.createElement('div');
  names.className = 'library-pack-names';
  for (const ref of refs) {
    const row = document.createElement('label');
    row.className = 'library-check-row';
    const check = document.createElement('input');
    check.type = 'checkbox';
    check.className = 'library-check';
    check.value = asText(ref && ref.file);
    row.append(check, asText(ref && ref.name));
    names.append(row);
  }

  const install = document.createElement('button');
  install.type = 'button';
  install.className = 'add-snippet-button';
  install.textContent = `Install all ${refs.length}`;
  install.addEventListener('click', () => installPack(install, asText(pack && pack.title)));
  block.append(head, blurb, names, install);
  return block;
}

function renderCatalog(packs) {
  const area = byId('library-packs');
  const content = document.createDocumentFragment();
  for (const pack of Array.isArray(packs) ? packs : []) content.append(packBlock(pack));
  const installSelected = document.createElement('button');
  installSelected.type = 'button';
  installSelected.className = 'add-snippet-button';
  installSelected.textContent = 'Install selected';
  installSelected.addEventListener('click', () => installSelection(installSelected));
  content.append(installSelected);
  area.replaceChildren(content);
  area.hidden = false;
}

export async function loadLibrary() {
  clearSettingsError();
  const browse = byId('browse-library-button');
  libraryMessage('Loading the library…');
  setBusy(browse, true);
  loading = true;
  try {
    const packs = await invoke('fetch_library_catalog', {});
    renderCatalog(packs);
    libraryMessage('');
  } catch (failure) {
    libraryMessage(errorText(failure, LOAD_FALLBACK), true);
  }
  loading = false;
  setBusy(browse, false);
}

async function installPack(button, title) {
  const label = button.textContent;
  setBusy(button, true);
  button.textContent = 'Installing…';
  try {
    const answer = await invoke('install_library_pack', { title });
    await refreshTemplates();
    libraryMessage(asText(answer));
    button.textContent = 'Installed ✓';
    setTimeout(() => {
      button.textContent = label;
      setBusy(button, false);
    }, INSTALLED_MS);
  } catch (failure) {
    libraryMessage(errorText(failure, PACK_FALLBACK), true);
    button.textContent = label;
    setBusy(button, false);
  }
}

async function installSelection(button) {
  const ticked = [...byId('library-packs').querySelectorAll('input.library-check')].filter((box) => box.checked);
  if (ticked.length === 0) {
    libraryMessage(NOTHING_TICKED, true);
    return;
  }
  const label = button.textContent;
  setBusy(button, true);
  button.textContent = 'Installing…';
  try {
    const answer = await invoke('install_library_selection', { files: ticked.map((box) => box.value) });
    await refreshTemplates();
    libraryMessage(asText(answer));
    for (const box of ticked) box.checked = false;
  } catch (failure) {
    libraryMessage(errorText(failure, SELECTION_FALLBACK), true);
  }
  button.textContent = label;
  setBusy(button, false);
}

export function wireTemplateLibrary() {
  byId('browse-library-button').addEventListener('click', () => {
    if (!loading) loadLibrary();
  });
  // Opening the subtab loads the catalog until a load has succeeded.
  byId('templates-tab-library').addEventListener('click', () => {
    if (byId('library-packs').hidden && !loading) loadLibrary();
  });
}
