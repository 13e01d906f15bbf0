// AI & API panel and the provider banner.
export function wireAiPanel() {}
export async function loadProvider() {}
export async function loadGroqEngine() {}
export async function refreshApiHealth() {}
export function updateProviderLabels() {}
export function wireGroqEngineSegments() {}
export async function refreshKeyStatus() {}
