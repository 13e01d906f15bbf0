// Backup and support panel.
export function wireBackup() {}
