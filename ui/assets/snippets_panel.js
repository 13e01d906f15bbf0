// Snippets panel.
export function wireSnippets() {}
export async function refreshSnippets() {}
