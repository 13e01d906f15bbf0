// Update checks and the update banner.
export function wireUpdates() {}
export function startUpdateChecks() {}
