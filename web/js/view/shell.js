// The shell of the page: the networks followed, the buffer that is open,
// and the parts of the view that follow them (the list, the header, the
// nick list, the title), drawn once a frame; and the state saved across a
// reload.

import { $ } from './dom.js';
import { renderText, stripFormatting } from '../protocol/format.js';
import { closeDrawers, nicksWanted } from './layout.js';
import { endNotice, errorKey, sendKey, showNotice, streamKey } from './notice.js';
import { settings } from '../model/settings.js';
import { readJSON, stateKey, writeJSON } from '../transport/storage.js';
import { BufferList, orderedBuffers } from './bufferlist.js';
import { LogView } from './log.js';
import { renderNicks } from './nicks.js';

export const nets = [];
let selected = null;      // { net, buffer }
let wanted = null;        // { net, key }: select when it appears
let frame = 0;
let listed = 0;
let nickKey;
let hooks = { leave() {}, selected() {}, pick() {} };
const list = new BufferList({ select, leave: (net) => hooks.leave(net) });
export const view = new LogView(() => refresh());

// The open buffer, as { net, buffer }, or null.
export const selection = () => selected;

// The buffers opened, as "network\nkey", the most recent first.
const recent = [readJSON(sessionStorage, 'wicker.recent', [])].flat();
export const recentBuffers = () => recent;

export function select(net, b) {
  if (selected && selected.net !== net) selected.net.state.setFocus(null);
  selected = { net, buffer: b };
  remember(net.name + '\n' + b.key);
  net.wanted = b.key;
  endNotice(errorKey(net, b));
  focusRead();
  view.noise = settings.noise(net.name, b.key);
  view.show(b);
  hooks.selected();
  closeDrawers();
  persistSoon();
  refresh();
}

function remember(id) {
  const at = recent.indexOf(id);
  if (at >= 0) recent.splice(at, 1);
  recent.unshift(id);
  recent.length = Math.min(recent.length, 100);
}

// The open buffer counts as read while the page is in sight.
function focusRead() {
  if (!selected) return;
  selected.net.state.setFocus(document.hidden ? null : selected.buffer);
  updateTitle();
}

// The buffer open last time, else the first channel joined.
export function restoreSelection(net) {
  const b = net.wanted === null ? null : net.state.buffers.get(net.wanted);
  const pick = b && !b.hidden ? b
    : orderedBuffers(net).find((x) => x.kind === 'channel' && x.joined) || net.state.server;
  select(net, pick);
}

// Forgets the selection when it belongs to net (its state is replaced).
export function unselect(net) {
  if (selected && selected.net === net) selected = null;
}

// A buffer to open as soon as the log shows it (a channel: joined).
export function openWhenSeen(net, key) {
  wanted = { net, key };
}

export function openSeen(net) {
  if (!wanted || wanted.net !== net) return;
  const b = net.state.buffers.get(wanted.key);
  if (b && (b.kind !== 'channel' || b.joined)) {
    wanted = null;
    select(net, b);
  }
}

export function openQuery(net, nick) {
  const b = net.state.query(nick);
  b.hidden = false;
  select(net, b);
  $('input').focus();
}

// What the network's link is doing: { state, text, wait } (see
// transport/stream.js). A failure is said in the notice, which offers to
// try again at once, and goes when the stream is back.
export function setStatus(net, { state, text, wait }) {
  net.status = state;
  const key = streamKey(net);
  if (text) {
    showNotice(`${net.name}: ${text}; ${wait ? `trying again in ${wait / 1000} s` : 'not trying again'}.`,
      'error', { key, action: wait ? { label: 'Retry now', run: () => net.link?.retryNow() } : null });
  } else if (state === 'live') {
    endNotice(key);
  }
  refresh();
}

// Takes a network out of the page, opening another one's buffer; what its
// notices said is over.
export function drop(net) {
  const i = nets.indexOf(net);
  if (i >= 0) nets.splice(i, 1);
  unselect(net);
  for (const key of [streamKey(net), sendKey(net), ...net.errors]) endNotice(key);
  if (!selected && nets.length) restoreSelection(nets[0]);
  if (!nets.length) {
    view.placeholder('Not connected.');
    enableInput();
  }
  refresh();
}

export function enableInput() {
  const on = nets.length > 0;
  $('input').disabled = !on;
  for (const button of $('say').querySelectorAll('button')) button.disabled = !on;
}

// Every buffer of every network, in list order, as { net, buffer }.
export function allBuffers() {
  return nets.flatMap((net) => orderedBuffers(net).map((buffer) => ({ net, buffer })));
}

export function move(step) {
  const all = allBuffers();
  if (!all.length) return;
  const i = all.findIndex((x) => selected && x.buffer === selected.buffer);
  const next = all[(i + step + all.length) % all.length];
  select(next.net, next.buffer);
}

export function jumpTo(n) {
  const target = allBuffers()[n - 1];
  if (target) select(target.net, target.buffer);
}

// ---- drawing -----------------------------------------------------------

export function refresh() {
  if (!frame) frame = requestAnimationFrame(render);
}

function render() {
  frame = 0;
  // While a log is being read the list changes all the time: drawn twice a
  // second, it leaves the time to the reading.
  const reading = nets.some((n) => n.state.replaying && !n.feed.empty);
  if (!reading || performance.now() - listed > 500) {
    list.render(nets, selected);
    listed = performance.now();
  }
  const net = selected?.net;
  const b = selected?.buffer;
  if (b && net.state.buffers.get(b.key) !== b) {
    // Renamed away or gone with a reconnect.
    restoreSelection(net);
    return;
  }
  if (b) view.update();
  else if (nets.length) view.placeholder('Reading the log…');
  renderHeader(net, b);
  const key = b ? `${net.name}\n${b.key}\n${b.nickVersion}` : '';
  if (key !== nickKey) {
    nickKey = key;
    renderNicks(net, b, (nick, button) => hooks.pick(button, nick));
  }
  updateTitle();
}

function renderHeader(net, b) {
  $('title').textContent = b ? b.name : 'wicker';
  // Which network this is, unless the server buffer, named after it, says so.
  $('network').textContent = net ? net.name : '';
  $('network').hidden = !b || b.kind === 'server';
  renderTopic(b && b.kind === 'channel' ? b.topic : '');
  const state = $('state');
  const status = net ? net.status : 'offline';
  state.dataset.state = status;
  state.textContent = status;
  document.documentElement.dataset.state = status;
  $('me').textContent = net ? net.state.me : '';
  const isChannel = !!b && b.kind === 'channel';
  $('nicks-toggle').hidden = !isChannel;
  $('nicks-panel').hidden = !isChannel;
  $('app').classList.toggle('nicks-open', isChannel && nicksWanted());
  $('nicks-toggle').setAttribute('aria-expanded', String(isChannel && nicksWanted()));
  $('input').placeholder = b && b.kind !== 'server'
    ? `Message ${b.name}, or /help` : 'A /command (see /help)';
}

// With its formatting and links, built again only when it changes: a link
// being clicked is never replaced under the pointer.
function renderTopic(topic) {
  const p = $('topic');
  if (p.dataset.topic === topic) return;
  p.dataset.topic = topic;
  p.replaceChildren();
  renderText(document, p, topic);
  p.title = stripFormatting(topic);
  p.hidden = !topic;
}

export function updateTitle() {
  let unread = 0;
  let hl = 0;
  for (const net of nets) {
    for (const b of net.state.buffers.values()) {
      unread += b.unread;
      hl += b.highlights;
    }
  }
  const counts = unread ? `(${unread}${hl ? `, ${hl}!` : ''}) ` : '';
  const where = selected ? selected.buffer.name + ' – ' : '';
  document.title = counts + where + 'wicker';
  // On a phone the list is out of sight: its button carries the total.
  const badge = $('menu-count');
  badge.textContent = hl ? `${unread}!` : String(unread);
  badge.hidden = unread === 0;
  badge.classList.toggle('hl', hl > 0);
  $('menu').setAttribute('aria-label', unread ? `Buffer list, ${unread} unread` : 'Buffer list');
}

// ---- saving ------------------------------------------------------------

export function persist(net) {
  if (!net.state || net.state.replaying) return;
  const saved = net.state.save();
  saved.selected = selected && selected.net === net ? selected.buffer.key : net.wanted;
  writeJSON(localStorage, stateKey(net.name), saved);
}

let persistTimer = 0;
export function persistSoon() {
  if (!persistTimer) persistTimer = setTimeout(persistAll, 2000);
}

function persistAll() {
  clearTimeout(persistTimer);
  persistTimer = 0;
  nets.forEach(persist);
  if (selected) sessionStorage.setItem('wicker.selected', selected.net.name);
  writeJSON(sessionStorage, 'wicker.recent', recent);
}

// leave(net): the user logs out of a network; selected(): another buffer
// was opened; pick(element, nick): a nick of the nick list was clicked.
export function setupShell({ leave, selected: opened, pick }) {
  hooks = { leave, selected: opened, pick };
  document.addEventListener('visibilitychange', () => {
    focusRead();
    if (document.hidden) persistAll();
    refresh();
  });
  addEventListener('pagehide', persistAll);
}
