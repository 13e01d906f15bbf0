// Template library subtab: the catalog, its packs and installs.
export function wireTemplateLibrary() {}
export async function loadLibrary() {}
