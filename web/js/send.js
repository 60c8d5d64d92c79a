// The input: what a typed line does, its history and Tab completion, and
// the queue that sends each network's lines in order.

import { openChannels } from './channels.js';
import { helpText, mapInput, COMMANDS } from './commands.js';
import { addIgnore, ignoreList, removeIgnore } from './ignore.js';
import { History, complete } from './input.js';
import { postLine } from './net.js';
import { showNotice } from './notice.js';
import { hostOf, sent } from './replies.js';
import { openQuery, openWhenSeen, select, selection, view } from './shell.js';
import { readJSON, writeJSON } from './storage.js';

const input = document.getElementById('input');
const history = new History(readJSON(sessionStorage, 'wicker.history', []));
let completion = null;
let hooks = { refused() {} };

// Another buffer is open: Tab starts over.
export function resetCompletion() {
  completion = null;
}

function send(e) {
  e.preventDefault();
  const text = input.value;
  if (!perform(text)) return;
  history.push(text);
  writeJSON(sessionStorage, 'wicker.history', history.items);
  input.value = '';
  completion = null;
}

// Does what the line says, as if typed in the open buffer; false when the
// page refused it.
export function perform(text) {
  const selected = selection();
  if (!selected) {
    showNotice('Still reading the log: a moment, please.', 'info');
    return false;
  }
  const { net, buffer } = selected;
  const { chantypes, me } = net.state;
  const r = mapInput(text, buffer, { chantypes, me, hostOf: (nick) => hostOf(net.state, nick) });
  if (r.error) {
    showNotice(r.error);
    return false;
  }
  showNotice('');
  if (r.help) showNotice(helpText(), 'info');
  if (r.clear) view.clear();
  if (r.ignore || r.unignore || r.ignorelist) showNotice(ignoring(net.name, r), 'info');
  if (r.open) {
    const open = net.state.get(r.open);
    if (!net.state.isChannel(r.open)) openQuery(net, r.open);
    else if (open && open.joined) select(net, open);
    else openWhenSeen(net, net.state.fold(r.open));
  }
  if (r.close) {
    net.state.close(buffer);
    select(net, net.state.server);
  }
  // A raw line shows, dimmed, once the log has it sent.
  if (/^\/(quote|raw)\s/i.test(text)) r.lines.forEach((line) => net.state.quoted(line));
  for (const line of r.lines) sent(net.state, line, buffer.key);
  if (r.list) openChannels(net);
  if (r.lines.length) queue(net, r.lines, buffer.kind === 'server' ? '' : buffer.name, text);
  return true;
}

// What /ignore, /unignore and /ignorelist did, in words.
function ignoring(network, { ignore, unignore }) {
  if (ignore) {
    return addIgnore(network, ignore) ? `Ignoring ${ignore} on ${network}.`
      : `${ignore} is ignored on ${network} already.`;
  }
  if (unignore) {
    return removeIgnore(network, unignore)
      ? `No longer ignoring ${unignore} on ${network}: what they said before shows after a reload.`
      : `${unignore} is not ignored on ${network}.`;
  }
  const list = ignoreList(network);
  return list.length ? `Ignored on ${network}: ${list.join(', ')}` : `Nobody is ignored on ${network}.`;
}

// One network's lines go one at a time, so they reach its queue in the
// order they were typed.
function queue(net, lines, target, typed) {
  net.sending = (net.sending || Promise.resolve()).then(async () => {
    for (let i = 0; i < lines.length; i++) {
      const answer = await postLine(net.session, lines[i], target);
      if (answer === 'OK') continue;
      if (answer.startsWith('NO: Invalid authtok')) {
        hooks.refused(net, answer);
        return;
      }
      const part = lines.length > 1 ? ` (${i} of ${lines.length} lines sent)` : '';
      showNotice(answer + part);
      if (input.value === '' && i === 0) input.value = typed;
      return;
    }
  });
}

function candidates() {
  const selected = selection();
  if (!selected) return [];
  const { net, buffer } = selected;
  const commands = COMMANDS.map(([name]) => '/' + name);
  const channels = [...net.state.buffers.values()].filter((b) => b.kind === 'channel')
    .map((b) => b.name);
  // Who spoke last comes first, among the last thousand lines.
  const recent = [];
  for (let i = buffer.length - 1; i >= Math.max(0, buffer.length - 1000) && recent.length < 50; i--) {
    const nick = buffer.at(i).nick;
    if (nick && !recent.includes(nick) && !net.state.isMe(nick)) recent.push(nick);
  }
  const present = buffer.kind === 'channel'
    ? net.state.sortedNicks(buffer).map((w) => w.nick) : [buffer.name];
  const known = new Set(present.map((n) => net.state.fold(n)));
  const nicks = [...recent.filter((n) => known.has(net.state.fold(n))),
    ...present.filter((n) => !recent.includes(n))];
  return [...(input.value.startsWith('/') ? commands : []), ...nicks, ...channels];
}

function onKey(e) {
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'Tab' && !e.shiftKey) {
    const c = complete(input.value, input.selectionStart, candidates(), completion);
    if (!c) return;
    e.preventDefault();
    input.value = c.value;
    input.setSelectionRange(c.caret, c.caret);
    completion = c;
    return;
  }
  if (e.key !== 'Shift') completion = null;
  if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
    const text = e.key === 'ArrowUp' ? history.up(input.value) : history.down();
    if (text === null) return;
    e.preventDefault();
    input.value = text;
    input.setSelectionRange(text.length, text.length);
  } else if (e.key === 'PageUp' || e.key === 'PageDown') {
    e.preventDefault();
    view.page(e.key === 'PageUp' ? -1 : 1);
  }
}

// refused(net, answer): the program refused the token.
export function setupSend({ refused }) {
  hooks = { refused };
  input.addEventListener('keydown', onKey);
  document.getElementById('say').addEventListener('submit', send);
}
