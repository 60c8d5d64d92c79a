// Ignoring people: masks kept in the settings per network, and whether a
// line's source matches one. What an ignored source says never enters the
// page's state, so it is neither shown nor counted.

import { splitSource } from '../protocol/irc.js';
import { settings } from './settings.js';

export function ignoreList(network) {
  return settings.get('ignore')[network] ?? [];
}

function store(network, list) {
  const all = { ...settings.get('ignore') };
  if (list.length) all[network] = list;
  else delete all[network];
  settings.set('ignore', all);
}

// net: a network's state (its name and case folding). Masks are the same
// when the server would take them for the same, as matching does.
const same = (net, a, b) => net.fold(a) === net.fold(b);

// Whether the mask is on the network's list.
export function listed(net, mask) {
  return ignoreList(net.name).some((m) => same(net, m, mask));
}

// Whether the mask was new.
export function addIgnore(net, mask) {
  if (listed(net, mask)) return false;
  store(net.name, [...ignoreList(net.name), mask]);
  return true;
}

// Whether the mask was there.
export function removeIgnore(net, mask) {
  const list = ignoreList(net.name);
  const left = list.filter((m) => !same(net, m, mask));
  if (left.length === list.length) return false;
  store(net.name, left);
  return true;
}

// * is any run of characters, ? any one; the rest is itself.
function pattern(mask, fold) {
  const body = [...fold(mask)].map((c) => (c === '*' ? '.*' : c === '?' ? '.'
    : c.replace(/[.+^${}()|[\]\\]/g, '\\$&'))).join('');
  return new RegExp(`^${body}$`, 's');
}

// Compiled once per list and case mapping: every line of a log is checked.
const compiled = new Map();   // network -> { list, mapping, patterns }

// net: a network's state (its name and case folding); source: the line's
// "nick!user@host", or its nick alone.
export function isIgnored(net, source) {
  const list = ignoreList(net.name);
  if (!list.length || !source) return false;
  let c = compiled.get(net.name);
  if (!c || c.list !== list || c.mapping !== net.casemapping) {
    const fold = (s) => net.fold(s);
    c = { list, mapping: net.casemapping, patterns: list.map((m) => pattern(m, fold)) };
    compiled.set(net.name, c);
  }
  const { nick, user, host } = splitSource(source);
  const full = net.fold(`${nick}!${user}@${host}`);
  return c.patterns.some((re) => re.test(full));
}

// What an ignored source says; the rest (joins, quits, modes) still shows.
const SPOKEN = new Set(['PRIVMSG', 'NOTICE', 'INVITE']);

// Whether msg is one to leave out.
export function ignores(net, msg) {
  return SPOKEN.has(msg.command) && isIgnored(net, msg.source);
}
