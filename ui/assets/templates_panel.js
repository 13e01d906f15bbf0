// Templates panel: my templates, a new template, the active template.
export function wireTemplates() {}
export async function refreshTemplates() {}
