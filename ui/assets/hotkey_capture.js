// The Home panel's dictation shortcut: the label shown and the capture of a new shortcut from the
// keys pressed, with native code holding the keyboard while the capture waits.
import { invoke } from './event.js';
import { byId, errorText } from './page_ops.js';

const HOTKEY_FALLBACK = 'Brindlex could not change the dictation shortcut.';
const CAPTURE_WAIT_ENDED = 'The wait for a new shortcut ended; the shortcut is unchanged. Press Change to try again.';
// Held alone these only wait for the main key. The web view names the Super key "OSLeft" or
// "OSRight" and does not report it in `metaKey`, so the capture also follows its own presses.
const SUPER_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);
const LONE_MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
  ...SUPER_CODES,
]);

const isText = (value) => typeof value === 'string';

// Counts the labels shown, so a start-up read never replaces a shortcut set since it was sent.
let hotkeyLabelsShown = 0;

function showHotkey(label) {
  hotkeyLabelsShown += 1;
  byId('hotkey-label').textContent = label;
  byId('hotkey-current').textContent = label;
}

export async function loadHotkey() {
  const shownBefore = hotkeyLabelsShown;
  let label;
  try {
    label = await invoke('get_active_hotkey', {});
  } catch {
    return; // the hint keeps "Fn" and the block stays hidden
  }
  if (!isText(label) || hotkeyLabelsShown !== shownBefore) return;
  showHotkey(label);
  if (label !== 'Fn') byId('hotkey-setting').hidden = false;
}

/**
 * What a key-down means while capturing: `{cancel: true}` for Escape (with or without modifiers),
 * `{wait: true}` for a modifier pressed alone, else `{spec}`: the held modifiers in the order Ctrl,
 * Alt, Shift, Win (the Super key, held when `superHeld` or the event says so), then the key's
 * physical code, joined with "+".
 */
function hotkeyFromKey(event, superHeld = false) {
  if (event.key === 'Escape') return { cancel: true };
  if (LONE_MODIFIER_CODES.has(event.code)) return { wait: true };
  const names = [];
  if (event.ctrlKey) names.push('Ctrl');
  if (event.altKey) names.push('Alt');
  if (event.shiftKey) names.push('Shift');
  if (event.metaKey || superHeld) names.push('Win');
  names.push(event.code);
  return { spec: names.join('+') };
}

// While capturing: the Super keys held down (by code) and the capture's number (the late answer of
// an earlier capture's begin call ends nothing).
const capture = { running: false, superDown: new Set(), number: 0 };
const CAPTURE_ENDERS = [
  [window, 'blur'],
  [window, 'pagehide'],
  [document, 'visibilitychange'],
];

// Ends the capture; native code is told unless it ended the capture itself.
function stopCapture() {
  endCapture(true);
}

function endCapture(tellNative) {
  if (!capture.running) return;
  capture.running = false;
  capture.superDown.clear();
  byId('hotkey-capture-note').hidden = true;
  byId('hotkey-change').textContent = 'Change';
  window.removeEventListener('keydown', onCaptureKey, true);
  window.removeEventListener('keyup', onCaptureKeyUp, true);
  for (const [target, type] of CAPTURE_ENDERS) target.removeEventListener(type, stopCapture);
  // Native code gives the keyboard back and grabs the hotkey again; sent before any set_hotkey.
  if (tellNative) invoke('end_hotkey_capture', {}).catch(() => {});
}

async function sendHotkey(spec) {
  const error = byId('hotkey-error');
  try {
    const label = await invoke('set_hotkey', { spec });
    showHotkey(isText(label) ? label : spec);
    error.hidden = true;
    error.textContent = '';
  } catch (failure) {
    error.textContent = errorText(failure, HOTKEY_FALLBACK) || HOTKEY_FALLBACK;
    error.hidden = false;
  }
}

function onCaptureKey(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  if (SUPER_CODES.has(event.code)) capture.superDown.add(event.code);
  const read = hotkeyFromKey(event, capture.superDown.size > 0);
  if (read.wait) return;
  stopCapture();
  if (read.spec) sendHotkey(read.spec);
}

function onCaptureKeyUp(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  capture.superDown.delete(event.code);
}

// Native code lets go of the hotkey and gives this window the whole keyboard while the capture
// waits, so the current hotkey and combinations other programs hold reach the page too. It answers
// once the capture is over, also when it ended it itself: after its time limit, or when the
// window was hidden, its page reloaded or the focus went to another window.
async function beginNativeCapture(number) {
  try {
    await invoke('begin_hotkey_capture', {});
  } catch {
    return; // without the keyboard the capture still reads the keys the window gets
  }
  if (!capture.running || capture.number !== number) return;
  endCapture(false);
  // Native code ended the wait (its time limit, or the keyboard taken away): no key was read.
  const error = byId('hotkey-error');
  error.textContent = CAPTURE_WAIT_ENDED;
  error.hidden = false;
}

function clickChangeHotkey() {
  if (capture.running) {
    stopCapture();
    return;
  }
  capture.running = true;
  capture.number += 1;
  byId('hotkey-error').hidden = true;
  byId('hotkey-capture-note').hidden = false;
  byId('hotkey-change').textContent = 'Cancel';
  window.addEventListener('keydown', onCaptureKey, true);
  window.addEventListener('keyup', onCaptureKeyUp, true);
  for (const [target, type] of CAPTURE_ENDERS) target.addEventListener(type, stopCapture);
  beginNativeCapture(capture.number);
}

let hotkeyCaptureWired = false;

export function wireHotkeyCapture() {
  if (hotkeyCaptureWired) return;
  hotkeyCaptureWired = true;
  byId('hotkey-change').addEventListener('click', clickChangeHotkey);
}
