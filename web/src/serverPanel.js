// The local server panel of an administrator build.

export function initServerPanel() {}

export function refreshServerStatus() {}

export function onServerLog() {}

export function onServerState() {}
