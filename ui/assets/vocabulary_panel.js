// Vocabulary panel: custom words and auto-corrections.
export function wireVocabulary() {}
export async function loadVocabulary() {}
