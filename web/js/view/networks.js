// The networks the page follows: each one's link to its log, its state fed
// from the link's messages a slice at a time, and what new lines mean
// beyond the view (the buffer asked for, alerts, the title, the saved
// state).

import { Network } from '../model/network.js';
import { Feed } from '../transport/feed.js';
import { openLink } from '../transport/link.js';
import { Outbox } from '../transport/outbox.js';
import { pause } from '../transport/pause.js';
import { readJSON, stateKey } from '../transport/storage.js';
import { endNotice, errorKey, showNotice } from './notice.js';
import { notifyLine } from './notify.js';
import {
  enableInput, nets, openSeen, persistSoon, refresh, restoreSelection, selection, setStatus,
  unselect, updateTitle,
} from './shell.js';

// Work on the lines goes in slices this long, so the page keeps answering
// while it reads a big first message.
const SLICE_MS = 40;

let hooks = { refused() {}, unknown() {}, mentioned() {} };

export function addNetwork(session) {
  let net = nets.find((n) => n.name === session.network);
  if (!net) {
    net = { name: session.network, status: 'offline', outbox: new Outbox(), errors: new Set(),
      welcomed: 0 };
    nets.push(net);
  }
  net.session = session;
  connect(net);
  enableInput();
  return net;
}

// Starts afresh: a new state, read from the start of the current log.
function connect(net) {
  disconnect(net);
  restart(net);
  refresh();
  net.link = openLink(net.session, {
    apply: (m) => apply(net, m),
    status: (s) => setStatus(net, s),
    failed: (kind, text) => failed(net, kind, text),
    restart: () => restart(net),
  });
}

export function disconnect(net) {
  net.link?.close();
  net.link = null;
}

function restart(net) {
  const saved = readJSON(localStorage, stateKey(net.name), {});
  net.state = new Network(net.name, saved);
  net.wanted = saved.selected ?? null;
  net.feed = new Feed();
  net.first = true;
  unselect(net);
  setStatus(net, { state: 'connecting' });
}

// The link stopped for good.
function failed(net, kind, text) {
  if (kind === 'refused') {
    hooks.refused(net, text);
  } else if (kind === 'unknown') {
    disconnect(net);
    hooks.unknown(net, text);
  } else {
    disconnect(net);
    setStatus(net, { state: 'failed', text });
  }
}

function apply(net, { id, data }) {
  if (net.first) {
    net.first = false;
    performance.mark('wicker:backlog-arrived');
  }
  if (!net.state.file) net.state.file = id.split('/')[0];
  net.streamed = true;
  net.feed.push(data);
  // The reading starts in a task of its own: begun inside the task that
  // delivers a big message, it left the browser a long task of its own
  // (over half a second) right after it.
  setTimeout(() => drain(net));
}

// Feeds the network's state from its messages, a slice at a time.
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
    const selected = selection();
    if (!selected || selected.net === net || net.show) restoreSelection(net);
    net.show = false;
    requestAnimationFrame(() => performance.mark('wicker:backlog-shown'));
    settle(net, state);
  }
  afterLines(net);
  refresh();
}

// The lines the replay kept as they came are stored for good afterwards,
// a slice at a time, once the backlog is on screen.
async function settle(net, state) {
  for (let more = true; more && net.state === state;) {
    await pause();
    const deadline = performance.now() + SLICE_MS;
    while ((more = state.store.flushBatch()) && performance.now() < deadline);
  }
}

function afterLines(net) {
  openSeen(net);
  const { state } = net;
  // A registration since: the errors of the connection before are over.
  if (state.welcomes !== net.welcomed) {
    for (const key of net.errors) endNotice(key);
    net.errors.clear();
    net.welcomed = state.welcomes;
  }
  for (const { buffer, entry, welcomes } of state.alerts) {
    if (entry.kind !== 'error') {
      notifyLine(net, buffer, entry);
      if (buffer.kind === 'channel') hooks.mentioned();
    } else if (welcomes === state.welcomes && selection()?.buffer !== buffer) {
      const key = errorKey(net, buffer);
      showNotice(`${net.name}: ${entry.text}`, 'error', { key });
      net.errors.add(key);
    }
  }
  state.alerts.length = 0;
  updateTitle();
  persistSoon();
}

// refused(net, reason): the token was refused; unknown(net, reason): the
// server could not open the network, which never streamed; mentioned(): a
// highlight came in a channel.
export function setupNetworks({ refused, unknown, mentioned }) {
  hooks = { refused, unknown, mentioned };
  // Back on a network: no need to wait for the next try.
  addEventListener('online', () => nets.forEach((net) => net.link?.retryNow()));
}
