// The page: logins and the saved tokens, one event stream per network fed
// into its state, the keys, sending, notifications, and the parts of the
// view that follow the selection.

import { helpText, mapInput, COMMANDS } from './commands.js';
import { Feed } from './feed.js';
import { stripFormatting } from './format.js';
import { History, complete } from './input.js';
import { diagnose, postLine, streamURL } from './net.js';
import { Network } from './state.js';
import { BufferList, LogView, orderedBuffers, renderNicks } from './view.js';

const $ = (id) => document.getElementById(id);
const input = $('input');
const form = $('login');

// Work on a big first message goes in slices this long, so the page keeps
// answering while it reads.
const SLICE_MS = 40;
const RETRY_MS = [5000, 15000, 60000];

const nets = [];
let selected = null;      // { net, buffer }
let wantOpen = null;      // { net, key }: select when it appears
let completion = null;
let frame = 0;
render.listed = 0;
const history = new History(readJSON(sessionStorage, 'wicker.history', []));
const list = new BufferList({ select, leave });
const view = new LogView(() => refresh());
const narrow = matchMedia('(max-width: 720px)');
const wide = matchMedia('(min-width: 1100px)');
let nicksOpen = wide.matches;

// ---- storage ---------------------------------------------------------

function readJSON(store, key, fallback) {
  try {
    return JSON.parse(store.getItem(key)) ?? fallback;
  } catch {
    return fallback;
  }
}

function writeJSON(store, key, value) {
  try {
    store.setItem(key, JSON.stringify(value));
  } catch {
    // Full or refused storage only costs what a reload would have kept.
  }
}

// Tokens live in sessionStorage (this tab only, gone with it) unless the
// user asks to be remembered on this device; they never enter an address.
function savedSessions() {
  const remembered = readJSON(localStorage, 'wicker.sessions', []);
  const tab = readJSON(sessionStorage, 'wicker.sessions', []);
  const names = new Set(remembered.map((s) => s.network));
  return [...remembered.map((s) => ({ ...s, remember: true })),
    ...tab.filter((s) => !names.has(s.network))];
}

function storeSession(s) {
  for (const [store, keep] of [[sessionStorage, true], [localStorage, s.remember]]) {
    const all = readJSON(store, 'wicker.sessions', []).filter((x) => x.network !== s.network);
    if (keep) all.push({ network: s.network, auth: s.auth });
    writeJSON(store, 'wicker.sessions', all);
  }
}

function forgetSession(network) {
  for (const store of [sessionStorage, localStorage]) {
    const all = readJSON(store, 'wicker.sessions', []).filter((x) => x.network !== network);
    writeJSON(store, 'wicker.sessions', all);
  }
}

const stateKey = (name) => 'wicker.state.' + name;

function persist(net) {
  if (!net.state || net.state.replaying) return;
  const saved = net.state.save();
  saved.selected = selected && selected.net === net ? selected.buffer.key : net.wanted;
  writeJSON(localStorage, stateKey(net.name), saved);
}

let persistTimer = 0;
function persistSoon() {
  if (!persistTimer) persistTimer = setTimeout(persistAll, 2000);
}

function persistAll() {
  clearTimeout(persistTimer);
  persistTimer = 0;
  nets.forEach(persist);
  if (selected) sessionStorage.setItem('wicker.selected', selected.net.name);
}

// ---- streams ---------------------------------------------------------

function setStatus(net, status) {
  net.status = status;
  refresh();
}

function addNetwork(session) {
  let net = nets.find((n) => n.name === session.network);
  if (!net) {
    net = { name: session.network, status: 'offline', tries: 0 };
    nets.push(net);
  }
  net.session = session;
  connect(net);
  enableInput();
  return net;
}

function connect(net) {
  clearTimeout(net.retry);
  net.es?.close();
  const saved = readJSON(localStorage, stateKey(net.name), {});
  net.state = new Network(net.name, saved);
  net.wanted = saved.selected ?? null;
  net.feed = new Feed();
  net.first = true;
  if (selected && selected.net === net) selected = null;
  setStatus(net, 'connecting');
  const es = new EventSource(streamURL(net.session));
  net.es = es;
  es.onopen = () => {
    if (net.es === es) setStatus(net, 'live');
  };
  es.onmessage = (e) => {
    if (net.es !== es) return;
    if (net.first) {
      net.first = false;
      performance.mark('wicker:backlog-arrived');
    }
    if (!net.state.file) net.state.file = e.lastEventId.split('/')[0];
    net.streamed = true;
    net.tries = 0;
    net.feed.push(e.data);
    // The reading starts in a task of its own: begun inside the task that
    // delivers a big message, it left the browser a long task of its own
    // (over half a second) right after it.
    setTimeout(() => drain(net));
  };
  es.onerror = () => {
    if (net.es !== es) return;
    // While CONNECTING the browser retries by itself and resumes from the
    // last identifier; CLOSED means the answer was no stream.
    if (es.readyState === EventSource.CONNECTING) setStatus(net, 'reconnecting');
    else gaveUp(net, es);
  };
  refresh();
}

function disconnect(net) {
  clearTimeout(net.retry);
  net.es?.close();
  net.es = null;
}

async function gaveUp(net, es) {
  const why = await diagnose(net.session);
  if (net.es !== es) return;
  if (why.kind === 'refused') {
    refused(net, why.text);
  } else if (why.kind === 'unknown' && !net.streamed) {
    disconnect(net);
    drop(net);
    openLogin({ network: net.name,
      error: `Unknown network “${net.name}”: the server could not open it (${why.text}).` });
  } else if (why.kind === 'missing') {
    disconnect(net);
    setStatus(net, 'failed');
    showNotice(`${net.name}: the program is not there (${why.text}); not retrying.`);
  } else {
    const wait = RETRY_MS[Math.min(net.tries++, RETRY_MS.length - 1)];
    setStatus(net, 'reconnecting');
    if (why.text) showNotice(`${net.name}: stream failed (${why.text}); retrying in ${wait / 1000} s`);
    net.retry = setTimeout(() => connect(net), wait);
  }
}

// A refused token is forgotten, and the login asks for it again.
function refused(net, reason) {
  disconnect(net);
  forgetSession(net.name);
  drop(net);
  openLogin({ network: net.name, error: `${net.name}: ${reason}` });
}

function drop(net) {
  const i = nets.indexOf(net);
  if (i >= 0) nets.splice(i, 1);
  if (selected && selected.net === net) selected = null;
  if (!selected && nets.length) restoreSelection(nets[0]);
  if (!nets.length) {
    view.placeholder('Not connected.');
    enableInput();
  }
  refresh();
}

function leave(net) {
  persist(net);
  disconnect(net);
  forgetSession(net.name);
  drop(net);
  if (!nets.length) openLogin();
}

const pause = () => (globalThis.scheduler?.yield
  ? scheduler.yield() : new Promise((resolve) => setTimeout(resolve, 0)));

// Feeds the network's state from its stream, a slice at a time.
async function drain(net) {
  const { feed, state } = net;
  if (feed.draining) return;
  feed.draining = true;
  try {
    for (;;) {
      const deadline = performance.now() + SLICE_MS;
      let line;
      let n = 0;
      while ((line = feed.next()) !== null) {
        state.apply(line);
        if ((++n & 255) === 0 && performance.now() > deadline) break;
      }
      if (line === null) break;
      refresh();
      await pause();
      if (net.state !== state) return;
    }
  } finally {
    feed.draining = false;
  }
  if (state.replaying) {
    state.endReplay();
    if (!selected || selected.net === net || net.show) restoreSelection(net);
    net.show = false;
    requestAnimationFrame(() => performance.mark('wicker:backlog-shown'));
  }
  afterLines(net);
  refresh();
}

// The buffer open last time, else the first channel joined.
function restoreSelection(net) {
  const wanted = net.wanted === null ? null : net.state.buffers.get(net.wanted);
  const b = wanted && !wanted.hidden ? wanted
    : orderedBuffers(net).find((x) => x.kind === 'channel' && x.joined) || net.state.server;
  select(net, b);
}

// What new lines mean beyond the view: the buffer asked for, alerts, the
// title, the saved state.
function afterLines(net) {
  if (wantOpen && wantOpen.net === net) {
    const b = net.state.buffers.get(wantOpen.key);
    if (b && (b.kind !== 'channel' || b.joined)) {
      wantOpen = null;
      select(net, b);
    }
  }
  for (const { buffer, entry } of net.state.alerts) {
    if (entry.kind === 'error') {
      if (!(selected && selected.buffer === buffer)) showNotice(`${net.name}: ${entry.text}`);
    } else {
      notify(net, buffer, entry);
    }
  }
  net.state.alerts.length = 0;
  updateTitle();
  persistSoon();
}

// ---- selection and rendering -----------------------------------------

function select(net, b) {
  if (selected && selected.net !== net) selected.net.state.setFocus(null);
  selected = { net, buffer: b };
  net.wanted = b.key;
  focusRead();
  view.show(b);
  completion = null;
  closeDrawers();
  persistSoon();
  refresh();
}

// The open buffer counts as read while the page is in sight.
function focusRead() {
  if (!selected) return;
  selected.net.state.setFocus(document.hidden ? null : selected.buffer);
  updateTitle();
}

function refresh() {
  if (!frame) frame = requestAnimationFrame(render);
}

function render() {
  frame = 0;
  // While a log is being read the list changes all the time: drawn twice a
  // second, it leaves the time to the reading.
  const reading = nets.some((n) => n.state.replaying && !n.feed.empty);
  if (!reading || performance.now() - render.listed > 500) {
    list.render(nets, selected);
    render.listed = performance.now();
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
  const nickKey = b ? `${net.name}\n${b.key}\n${b.nickVersion}` : '';
  if (nickKey !== render.nickKey) {
    render.nickKey = nickKey;
    renderNicks(net, b, (nick) => openQuery(net, nick));
  }
  updateTitle();
}

function renderHeader(net, b) {
  $('title').textContent = b ? b.name : 'wicker';
  const topic = b && b.kind === 'channel' ? stripFormatting(b.topic) : '';
  $('topic').textContent = topic;
  $('topic').title = topic;
  $('topic').hidden = !topic;
  const state = $('state');
  const status = net ? net.status : 'offline';
  state.dataset.state = status;
  state.textContent = status;
  document.documentElement.dataset.state = status;
  $('me').textContent = net ? net.state.me : '';
  const isChannel = !!b && b.kind === 'channel';
  $('nicks-toggle').hidden = !isChannel;
  $('nicks-panel').hidden = !isChannel;
  $('app').classList.toggle('nicks-open', isChannel && nicksOpen);
  $('nicks-toggle').setAttribute('aria-expanded', String(isChannel && nicksOpen));
  input.placeholder = b && b.kind !== 'server' ? `Message ${b.name}, or /help` : 'A /command (see /help)';
}

function updateTitle() {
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

function allBuffers() {
  return nets.flatMap((net) => orderedBuffers(net).map((buffer) => ({ net, buffer })));
}

function move(step) {
  const all = allBuffers();
  if (!all.length) return;
  const i = all.findIndex((x) => selected && x.buffer === selected.buffer);
  const next = all[(i + step + all.length) % all.length];
  select(next.net, next.buffer);
}

function jumpTo(n) {
  const target = allBuffers()[n - 1];
  if (target) select(target.net, target.buffer);
}

function openQuery(net, nick) {
  const b = net.state.query(nick);
  b.hidden = false;
  select(net, b);
  input.focus();
}

// ---- drawers ---------------------------------------------------------

function setDrawer(name, open) {
  const app = $('app');
  app.classList.toggle(name, open);
  const sideOpen = app.classList.contains('side-open');
  $('menu').setAttribute('aria-expanded', String(sideOpen));
  $('scrim').hidden = !(narrow.matches && (sideOpen || (!wide.matches && nicksOpen &&
    selected?.buffer.kind === 'channel')));
}

function closeDrawers() {
  setDrawer('side-open', false);
  if (!wide.matches && nicksOpen) {
    nicksOpen = false;
    refresh();
  }
  $('scrim').hidden = true;
}

$('menu').addEventListener('click', () => {
  setDrawer('side-open', !$('app').classList.contains('side-open'));
  if ($('app').classList.contains('side-open')) $('side').querySelector('button')?.focus();
});
$('nicks-toggle').addEventListener('click', () => {
  nicksOpen = !nicksOpen;
  refresh();
  $('scrim').hidden = !(narrow.matches && nicksOpen);
});
$('scrim').addEventListener('click', closeDrawers);

// ---- notices and notifications ---------------------------------------

function showNotice(text, kind = 'error') {
  $('notice-text').textContent = text;
  $('notice').dataset.kind = kind;
  $('notice').hidden = text === '';
}

$('notice-close').addEventListener('click', () => {
  showNotice('');
  input.focus();
});

function notifyWanted() {
  return localStorage.getItem('wicker.notify') === '1' && 'Notification' in window &&
    Notification.permission === 'granted';
}

function notify(net, buffer, entry) {
  if (!document.hidden || !notifyWanted()) return;
  const where = buffer.kind === 'channel' ? `${entry.nick} in ${buffer.name}` : entry.nick;
  const n = new Notification(where || net.name, {
    body: stripFormatting(entry.text).slice(0, 300),
    tag: net.name + '/' + buffer.key,
  });
  n.onclick = () => {
    window.focus();
    if (nets.includes(net)) select(net, buffer);
    n.close();
  };
}

function showNotifyState() {
  $('notify').setAttribute('aria-pressed', String(notifyWanted()));
}

$('notify').addEventListener('click', async () => {
  if (!('Notification' in window)) {
    showNotice('This browser has no notifications.');
    return;
  }
  if (notifyWanted()) {
    localStorage.removeItem('wicker.notify');
  } else {
    const answer = Notification.permission === 'granted'
      ? 'granted' : await Notification.requestPermission();
    if (answer === 'granted') localStorage.setItem('wicker.notify', '1');
    else showNotice('Notifications are blocked for this page in the browser\'s settings.');
  }
  showNotifyState();
});

// ---- typing ----------------------------------------------------------

function enableInput() {
  const on = nets.length > 0;
  input.disabled = !on;
  $('say').querySelector('button').disabled = !on;
}

function send(e) {
  e.preventDefault();
  if (!selected) {
    showNotice('Still reading the log: a moment, please.', 'info');
    return;
  }
  const { net, buffer } = selected;
  const text = input.value;
  const r = mapInput(text, buffer, net.state.chantypes);
  if (r.error) {
    showNotice(r.error);
    return;
  }
  history.push(text);
  writeJSON(sessionStorage, 'wicker.history', history.items);
  input.value = '';
  completion = null;
  showNotice('');
  if (r.help) showNotice(helpText(), 'info');
  if (r.open) {
    const open = net.state.get(r.open);
    if (!net.state.isChannel(r.open)) openQuery(net, r.open);
    else if (open && open.joined) select(net, open);
    else wantOpen = { net, key: net.state.fold(r.open) };
  }
  if (r.close) {
    net.state.close(buffer);
    select(net, net.state.server);
  }
  if (r.lines.length) queue(net, r.lines, buffer.kind === 'server' ? '' : buffer.name, text);
}

// One network's lines go one at a time, so they reach its queue in the
// order they were typed.
function queue(net, lines, target, typed) {
  net.sending = (net.sending || Promise.resolve()).then(async () => {
    for (let i = 0; i < lines.length; i++) {
      const answer = await postLine(net.session, lines[i], target);
      if (answer === 'OK') continue;
      if (answer.startsWith('NO: Invalid authtok')) {
        refused(net, answer);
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
  if (!selected) return [];
  const { net, buffer } = selected;
  const commands = COMMANDS.map(([name]) => '/' + name);
  const channels = [...net.state.buffers.values()].filter((b) => b.kind === 'channel')
    .map((b) => b.name);
  // Who spoke last comes first.
  const recent = [];
  for (let i = buffer.lines.length - 1; i >= 0 && recent.length < 50; i--) {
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

input.addEventListener('keydown', (e) => {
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
});

$('say').addEventListener('submit', send);

document.addEventListener('keydown', (e) => {
  if (e.altKey && !e.ctrlKey && !e.metaKey) {
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      move(e.key === 'ArrowUp' ? -1 : 1);
    } else if (/^Digit[1-9]$/.test(e.code)) {
      e.preventDefault();
      jumpTo(Number(e.code.slice(5)));
    }
  } else if (e.key === 'Escape' && !$('setup').open) {
    closeDrawers();
  }
});

// ---- login -----------------------------------------------------------

function openLogin({ network = '', error = '' } = {}) {
  form.network.value = network || (nets.length ? '' : 'default');
  form.auth.value = '';
  form.remember.checked = false;
  $('login-error').textContent = error;
  $('login-error').hidden = !error;
  $('login-cancel').hidden = nets.length === 0;
  if (!$('setup').open) $('setup').showModal();
  (form.network.value ? form.auth : form.network).focus();
}

form.addEventListener('submit', (e) => {
  e.preventDefault();
  const session = {
    network: form.network.value.trim(), auth: form.auth.value, remember: form.remember.checked,
  };
  storeSession(session);
  form.auth.value = '';
  $('setup').close();
  addNetwork(session).show = true;
  input.focus();
});
$('login-cancel').addEventListener('click', () => $('setup').close());
$('setup').addEventListener('cancel', (e) => {
  if (!nets.length) e.preventDefault();
});
$('add-network').addEventListener('click', () => openLogin());

// ---- the page --------------------------------------------------------

document.addEventListener('visibilitychange', () => {
  focusRead();
  if (document.hidden) persistAll();
  refresh();
});
addEventListener('pagehide', persistAll);

// Where the on-screen keyboard covers the page without resizing it, the
// page takes the height that is left (but not while pinch-zoomed, which
// changes that height too).
if (window.visualViewport) {
  const fit = () => visualViewport.scale === 1 && document.documentElement.style.setProperty(
    '--app-height', visualViewport.height + 'px');
  visualViewport.addEventListener('resize', fit);
  fit();
}

showNotifyState();
const sessions = savedSessions();
const last = sessionStorage.getItem('wicker.selected');
if (sessions.length) {
  for (const s of sessions) addNetwork(s).show = s.network === last;
} else {
  view.placeholder('Not connected.');
  openLogin();
}
