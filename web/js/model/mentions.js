// Highlights and mentions. A line of someone else highlights when it names
// the own nick, or one of the highlight words of the settings, as a whole
// word in any case; the mentions are every such line of a network's
// channels (a private message counts too, but stays in its conversation).

import { mentionPattern, mentions } from '../protocol/irc.js';
import { scan } from './search.js';
import { settings } from './settings.js';

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Built once per list of words: every message is tested against it.
let compiled = { words: null, re: null };

function wordPattern() {
  const words = settings.get('words');
  if (compiled.words !== words) {
    const body = words.filter((w) => typeof w === 'string' && w.trim()).map((w) => escape(w.trim()));
    compiled = { words, re: body.length
      ? new RegExp(`(?<![\\p{L}\\p{N}_])(?:${body.join('|')})(?![\\p{L}\\p{N}_])`, 'iu') : null };
  }
  return compiled.re;
}

// Whether text, said by someone else on net, highlights.
export function highlights(net, text) {
  return mentions(text, net.me, net.casemapping) || !!wordPattern()?.test(text);
}

// The words of a text as the settings keep them: split at commas, each
// once.
export function parseWords(text) {
  const seen = new Set();
  return text.split(',').map((w) => w.trim()).filter((w) => {
    const key = w.toLowerCase();
    if (!w || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const SPOKEN = new Set(['msg', 'action', 'notice']);

// The network's mentions, newest first, a page of the store at a time (see
// search.js), as { buffer, index, entry }.
export function* mentionsOf(state) {
  // The records a highlight may be: one kept with its highlight flag, or a
  // channel message the replay kept as it came, which names the nick or a
  // word somewhere (the entry tells for sure).
  const names = [String.raw`^(?:msg|action|notice) [2367] `];
  if (state.me) names.push(mentionPattern(state.me, state.casemapping).source);
  for (const w of settings.get('words')) if (typeof w === 'string' && w.trim()) names.push(escape(w.trim()));
  const find = new RegExp(names.join('|'), 'gim');
  const keep = (e) => e.hl && !e.self && !e.fromServer && SPOKEN.has(e.kind);
  for (const found of scan(state, find, keep)) yield found.filter((r) => r.buffer.kind === 'channel');
}
