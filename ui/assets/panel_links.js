// Operations one panel offers the others (a saved correction reloads the vocabulary, an import
// reloads every panel). Each panel module puts its own operations here when it loads, and callers
// look them up when they run, so panel modules never import one another: a content-hashed asset
// name depends on the names it references, and those references cannot form a loop.
const nothing = async () => {};

export const links = {
  // Templates panel
  refreshTemplates: nothing,
  // Template library
  loadLibrary: nothing,
  libraryNeedsLoad: () => false,
  // Snippets panel
  refreshSnippets: nothing,
  // Vocabulary panel
  loadVocabulary: nothing,
  // Home panel
  applyCleanupMode: () => {},
  // AI & API panel
  updateProviderLabels: () => {},
  showGroqEngine: () => {},
  refreshKeyStatus: nothing,
  refreshApiHealth: nothing,
};
