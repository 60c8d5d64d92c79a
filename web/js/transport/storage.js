// The page's storage: JSON values in localStorage or sessionStorage (null
// where the browser refuses it: nothing is read or kept), and the key of a
// network's saved state.

export function readJSON(store, key, fallback) {
  try {
    return JSON.parse(store.getItem(key)) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeJSON(store, key, value) {
  try {
    store.setItem(key, JSON.stringify(value));
  } catch {
    // Full or refused storage only costs what a reload would have kept.
  }
}

export const stateKey = (name) => 'wicker.state.' + name;
