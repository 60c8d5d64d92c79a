// The page's settings, kept in localStorage as one JSON value and followed
// across the tabs of this browser: the theme, seconds in times,
// notifications, what joins, parts, quits and nick changes look like (for
// all buffers or one), the buffers muted, highlight words, pictures, and
// the ignore lists of the networks.

import { readJSON, writeJSON } from '../transport/storage.js';

const KEY = 'wicker.settings';

const CHOICES = {
  theme: ['system', 'light', 'dark'],
  noise: ['show', 'condense', 'hide'],
  // Muted: only highlights count, or nothing does.
  mute: ['lines', 'all'],
};

const DEFAULTS = {
  theme: 'system',
  seconds: false,
  notify: false,
  noise: 'show',
  noiseFor: {},    // network -> buffer key -> 'show' | 'condense' | 'hide'
  muteFor: {},     // network -> buffer key -> 'lines' | 'all'
  words: [],       // highlight words, besides the own nick
  pictures: false, // image links shown as pictures
  ignore: {},      // network -> [mask]
};

const listeners = new Set();
let values = null;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;   // storage refused: the defaults, for this page only
  }
}

// What was stored, less anything that is not a setting of the right kind.
function load() {
  const store = storage();
  // Before the settings, notifications had a key of their own.
  const stored = readJSON(store, KEY, null) ??
    (store?.getItem('wicker.notify') === '1' ? { notify: true } : {});
  const out = {};
  for (const [name, fallback] of Object.entries(DEFAULTS)) {
    const v = stored[name];
    const fits = CHOICES[name] ? CHOICES[name].includes(v)
      : typeof v === typeof fallback && v !== null && Array.isArray(v) === Array.isArray(fallback);
    out[name] = fits ? v : fallback;
  }
  return out;
}

function current() {
  values ??= load();
  return values;
}

function changed(name) {
  for (const fn of listeners) fn(name);
}

export const settings = {
  get(name) {
    return current()[name];
  },

  set(name, value) {
    if (CHOICES[name] && !CHOICES[name].includes(value)) throw new Error(`${name}: ${value}?`);
    values = { ...current(), [name]: value };
    // Full or refused storage: the setting holds until the page goes.
    writeJSON(storage(), KEY, values);
    changed(name);
  },

  // What joins, parts, quits and nick changes look like in one buffer:
  // its own choice, else the one for all buffers.
  noise(network, bufferKey) {
    const own = current().noiseFor[network]?.[bufferKey];
    return CHOICES.noise.includes(own) ? own : current().noise;
  },

  // value null: the buffer follows the choice for all buffers again.
  setNoise(network, bufferKey, value) {
    setFor('noise', network, bufferKey, value);
  },

  // How one buffer is muted: 'lines', 'all', or '' when it is not.
  mute(network, bufferKey) {
    const own = current().muteFor[network]?.[bufferKey];
    return CHOICES.mute.includes(own) ? own : '';
  },

  // value null: not muted.
  setMute(network, bufferKey, value) {
    setFor('mute', network, bufferKey, value);
  },
};

// One buffer's own choice of what CHOICES[name] lists, kept under
// name + 'For'; null takes it away.
function setFor(name, network, bufferKey, value) {
  if (value !== null && !CHOICES[name].includes(value)) throw new Error(`${name}: ${value}?`);
  const all = structuredClone(current()[name + 'For']);
  const mine = all[network] ?? {};
  if (value === null) delete mine[bufferKey];
  else mine[bufferKey] = value;
  all[network] = mine;
  if (!Object.keys(mine).length) delete all[network];
  settings.set(name + 'For', all);
}

// fn(name) after a setting changed, here or in another tab.
export function onSettingsChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

globalThis.addEventListener?.('storage', (e) => {
  if (e.key !== KEY) return;
  const before = current();
  values = load();
  for (const name of Object.keys(DEFAULTS)) {
    if (JSON.stringify(before[name]) !== JSON.stringify(values[name])) changed(name);
  }
});
