// Home panel: dictation controls and preferences.
export function wireHome() {}
export function onRecordingStatus() {}
export function onRecordingResult() {}
export function onRecordingError() {}
export function onSnippetNearMiss() {}
export async function loadCleanupMode() {}
export async function loadResultDisplay() {}
export function wireHotkeyCapture() {}
export async function loadHotkey() {}
export async function loadLaunchAtLogin() {}
