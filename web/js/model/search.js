// Search: the lines of a network, or of one of its buffers, whose nick or
// text holds a text, in any case; newest first, a page of the store at a
// time, so that whoever drives it can pause between pages.

import { stripFormatting } from '../protocol/format.js';

export function matcher(text) {
  return new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
}

// Yields, for each page of the store from the newest, the lines whose nick
// or text holds text, newest first, as { buffer, index, entry }; only in
// that buffer, when given.
export function* search(state, text, only = null) {
  const find = matcher(text);
  const test = new RegExp(find.source, 'i');
  yield* scan(state, find, (e) => test.test(stripFormatting(e.text)) || test.test(e.nick), only);
}

// The same for the records in which find (global) finds a match and whose
// entry passes keep(entry). A line that several buffers show (a quit)
// comes once, in the first buffer that holds it.
export function* scan(state, find, keep, only = null) {
  const { store } = state;
  // Lines read just now may still wait to be stored.
  while (store.flushBatch()) yield [];
  for (let p = store.pages.length - 1; p >= 0; p--) {
    const refs = store.find(p, find);
    const found = [];
    for (let k = refs.length - 1; k >= 0; k--) {
      const ref = refs[k];
      // The record matched; the line, as shown, may not (a host, a stamp).
      const entry = state.entry(ref);
      if (!keep(entry)) continue;
      for (const buffer of only ? [only] : state.buffers.values()) {
        const index = buffer.indexOf(ref);
        if (index < 0) continue;
        found.push({ buffer, index, entry });
        break;
      }
    }
    yield found;
  }
}
