// Search: the lines of a network, or of one of its buffers, whose nick or
// text holds a text, in any case; newest first, a page of the store at a
// time, so that whoever drives it can pause between pages.

import { stripFormatting } from '../protocol/format.js';

export function matcher(text) {
  return new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
}

// Yields, for each page of the store from the newest, its lines that match
// as { buffer, index, entry }, newest first. A line that several buffers
// show (a quit) comes once, in the first buffer that holds it.
export function* search(state, text, only = null) {
  const find = matcher(text);
  const test = new RegExp(find.source, 'i');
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
      if (!test.test(stripFormatting(entry.text)) && !test.test(entry.nick)) continue;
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
