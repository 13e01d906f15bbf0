// Home panel: wires its controls to the dictation part (recording.js), the settings changed most
// often (preferences.js) and the dictation shortcut (hotkey_capture.js), and names what the page
// calls into: the start-up reads and the dictation events.
import { byId, wireSegments } from './page_ops.js';
import { clickRecord, hideNearMiss, rememberNearMiss } from './recording.js';
import { changeLaunchAtLogin, changeResultDisplay, chooseCleanupMode, switchToOpenAi } from './preferences.js';

export {
  onRecordingError,
  onRecordingNotice,
  onRecordingResult,
  onRecordingStatus,
  onSnippetNearMiss,
} from './recording.js';
export { loadCleanupMode, loadLaunchAtLogin, loadResultDisplay } from './preferences.js';
export { loadHotkey, wireHotkeyCapture } from './hotkey_capture.js';

export function wireHome() {
  byId('record-button').addEventListener('click', clickRecord);
  byId('near-miss-fix').addEventListener('click', rememberNearMiss);
  byId('near-miss-dismiss').addEventListener('click', hideNearMiss);
  wireSegments('cleanup-toggle', chooseCleanupMode);
  byId('professional-engine-switch').addEventListener('click', switchToOpenAi);
  const resultBox = byId('result-display-toggle');
  resultBox.addEventListener('change', () => changeResultDisplay(resultBox));
  const loginBox = byId('launch-at-login-toggle');
  loginBox.addEventListener('change', () => changeLaunchAtLogin(loginBox));
}
