// The tokens kept for a tab or a device. They live in sessionStorage (this
// tab only, gone with it) unless the user asks to be remembered on this
// device; they never enter an address.

import { readJSON, writeJSON } from './storage.js';

const KEY = 'wicker.sessions';

// Every session kept, as { network, auth, remember }.
export function savedSessions() {
  const remembered = readJSON(localStorage, KEY, []);
  const tab = readJSON(sessionStorage, KEY, []);
  const names = new Set(remembered.map((s) => s.network));
  return [...remembered.map((s) => ({ ...s, remember: true })),
    ...tab.filter((s) => !names.has(s.network))];
}

export function storeSession(s) {
  for (const [store, keep] of [[sessionStorage, true], [localStorage, s.remember]]) {
    const all = readJSON(store, KEY, []).filter((x) => x.network !== s.network);
    if (keep) all.push({ network: s.network, auth: s.auth });
    writeJSON(store, KEY, all);
  }
}

export function forgetSession(network) {
  for (const store of [sessionStorage, localStorage]) {
    const all = readJSON(store, KEY, []).filter((x) => x.network !== network);
    writeJSON(store, KEY, all);
  }
}
