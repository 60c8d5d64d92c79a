// The input: what a typed line does (a text of several lines: each line),
// its history and Tab completion, and the queue that sends each network's
// lines in order.

import { ask } from './ask.js';
import { openChannels } from './panels/channels.js';
import { helpText, mapInput, COMMANDS } from '../protocol/commands.js';
import { holdsSecret } from '../protocol/secret.js';
import { inputChanged, messageLines } from './compose.js';
import { $ } from './dom.js';
import { addIgnore, ignoreList, removeIgnore } from '../model/ignore.js';
import { History, complete } from './input.js';
import { endNotice, sendKey, showNotice } from './notice.js';
import { hostOf, sent } from '../model/replies.js';
import { openQuery, openWhenSeen, select, selection, view } from './shell.js';
import { openSwitcher } from './switcher.js';
import { readJSON, writeJSON } from '../transport/storage.js';

const input = $('input');
// More lines than this are sent only once confirmed.
const ASK_OVER = 3;
// The history is kept for the tab, but for a line that holds a password
// (one the log would keep with it hidden): that stays in memory only. A
// history kept before this rule loses what may be one, read as if typed
// to NickServ.
const SERVICES = { kind: 'query', name: 'NickServ' };
const secrets = new Set();
const history = new History([readJSON(sessionStorage, 'wicker.history', [])].flat()
  .filter((text) => typeof text === 'string' &&
    !sendsSecret(mapLines(text, (line) => mapInput(line, SERVICES)).results)));
let completion = null;
let hooks = { refused() {} };

// Another buffer is open: Tab starts over.
export function resetCompletion() {
  completion = null;
}

function setValue(text) {
  input.value = text;
  inputChanged();
}

function sendsSecret(results = []) {
  return results.some(({ r }) => r.lines.some(holdsSecret));
}

function mapLine(net, buffer, line) {
  const { chantypes, me } = net.state;
  return mapInput(line, buffer, { chantypes, me, hostOf: (nick) => hostOf(net.state, nick) });
}

// Every line is checked before any is sent. Returns { error } or
// { results: [{ text, r }] }, each line with what it maps to.
function mapLines(text, map) {
  const lines = /[\r\n]/.test(text) ? messageLines(text) : [text];
  if (!lines.length) return { error: 'Nothing to send' };
  const results = [];
  for (const [i, line] of lines.entries()) {
    const r = map(line);
    if (r.error) return { error: lines.length > 1 ? `Line ${i + 1}: ${r.error}` : r.error };
    results.push({ text: line, r });
  }
  return { results };
}

// The open buffer, which lines go from; null, said so, before there is one.
function from() {
  const selected = selection();
  if (!selected) showNotice('Still reading the log: a moment, please.', 'info');
  return selected;
}

async function send(e) {
  e.preventDefault();
  const selected = from();
  if (!selected) return;
  const { net, buffer } = selected;
  const text = input.value;
  const { error, results } = mapLines(text, (line) => mapLine(net, buffer, line));
  if (error) {
    showNotice(error);
    return;
  }
  if (results.length > ASK_OVER) {
    const n = results.length;
    const yes = await ask(`Send these ${n} lines to ${buffer.name}, one message each?`, `Send ${n} lines`);
    input.focus();
    if (!yes || input.value !== text) return;
  }
  history.push(text);
  if (sendsSecret(results)) secrets.add(text);
  writeJSON(sessionStorage, 'wicker.history', history.items.filter((t) => !secrets.has(t)));
  setValue('');
  completion = null;
  dispatch(net, buffer, results, text);
}

// Does what the line says, as if typed in the open buffer.
export function perform(text) {
  const selected = from();
  if (!selected) return;
  const { net, buffer } = selected;
  const r = mapLine(net, buffer, text);
  if (r.error) showNotice(r.error);
  else dispatch(net, buffer, [{ text, r }], text);
}

// What the mapped lines do, in order: in the page, then their IRC lines
// queued as one run.
function dispatch(net, buffer, results, typed) {
  showNotice('');
  endNotice(sendKey(net));
  const lines = [];
  for (const { text, r } of results) {
    effects(net, buffer, r, text);
    lines.push(...r.lines);
  }
  if (lines.length) queue(net, lines, buffer.kind === 'server' ? '' : buffer.name, typed);
}

// What r, mapped from the typed text, does in the page.
function effects(net, buffer, r, text) {
  if (r.help) showNotice(helpText(), 'info');
  if (r.clear) view.clear();
  if (r.ignore || r.unignore || r.ignorelist) showNotice(ignoring(net.state, r), 'info');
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
  if (r.jump !== undefined) openSwitcher(r.jump);
}

// What /ignore, /unignore and /ignorelist did, in words.
function ignoring(state, { ignore, unignore }) {
  const network = state.name;
  if (ignore) {
    return addIgnore(state, ignore) ? `Ignoring ${ignore} on ${network}.`
      : `${ignore} is ignored on ${network} already.`;
  }
  if (unignore) {
    return removeIgnore(state, unignore)
      ? `No longer ignoring ${unignore} on ${network}: what they said before shows after a reload.`
      : `${unignore} is not ignored on ${network}.`;
  }
  const list = ignoreList(network);
  return list.length ? `Ignored on ${network}: ${list.join(', ')}` : `Nobody is ignored on ${network}.`;
}

// Queues the lines after those the network was given before. What did not
// go is said, and offered again: the typed text comes back to the input
// when none of it went, and leaves it when sent again from the notice.
async function queue(net, lines, target, typed, again = false) {
  const { sent: count, answer } = await net.outbox.send(net.session, lines, target);
  if (answer === 'OK') {
    if (again && input.value === typed) setValue('');
    return;
  }
  if (answer.startsWith('NO: Invalid authtok')) {
    hooks.refused(net, answer);
    return;
  }
  const part = lines.length > 1 ? ` (${count} of ${lines.length} lines sent)` : '';
  const rest = lines.slice(count);
  showNotice(answer + part, 'error', { key: sendKey(net),
    action: { label: 'Send again', run: () => queue(net, rest, target, typed, true) } });
  if (!again && input.value === '' && count === 0) setValue(typed);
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

// Whether the caret is on the first (up) or the last (down) line of the text.
function atEdge(up) {
  const v = input.value;
  return up ? !v.slice(0, input.selectionStart).includes('\n')
    : !v.slice(input.selectionEnd).includes('\n');
}

function onKey(e) {
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    $('say').requestSubmit();
    return;
  }
  if (e.key === 'Tab' && !e.shiftKey) {
    const c = complete(input.value, input.selectionStart, candidates(), completion);
    if (!c) return;
    e.preventDefault();
    setValue(c.value);
    input.setSelectionRange(c.caret, c.caret);
    completion = c;
    return;
  }
  if (e.key !== 'Shift') completion = null;
  if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && atEdge(e.key === 'ArrowUp')) {
    const text = e.key === 'ArrowUp' ? history.up(input.value) : history.down();
    if (text === null) return;
    e.preventDefault();
    setValue(text);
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
  $('say').addEventListener('submit', send);
}
