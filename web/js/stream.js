// The streams: one per network, connected, reconnected after a backoff or
// given up with the reason, feeding the network's state a slice at a time.

import { Feed } from './feed.js';
import { diagnose, streamURL } from './net.js';
import { showNotice } from './notice.js';
import { notifyLine } from './notify.js';
import {
  enableInput, nets, openSeen, persistSoon, refresh, restoreSelection, selection, setStatus,
  unselect, updateTitle,
} from './shell.js';
import { Network } from './state.js';
import { readJSON, stateKey } from './storage.js';

// Work on a big first message goes in slices this long, so the page keeps
// answering while it reads.
const SLICE_MS = 40;
const RETRY_MS = [5000, 15000, 60000];

let hooks = { refused() {}, unknown() {} };

export function addNetwork(session) {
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
  unselect(net);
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

export function disconnect(net) {
  clearTimeout(net.retry);
  net.es?.close();
  net.es = null;
}

async function gaveUp(net, es) {
  const why = await diagnose(net.session);
  if (net.es !== es) return;
  if (why.kind === 'refused') {
    hooks.refused(net, why.text);
  } else if (why.kind === 'unknown' && !net.streamed) {
    disconnect(net);
    hooks.unknown(net, why.text);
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

// What new lines mean beyond the view: the buffer asked for, alerts, the
// title, the saved state.
function afterLines(net) {
  openSeen(net);
  for (const { buffer, entry } of net.state.alerts) {
    if (entry.kind === 'error') {
      if (selection()?.buffer !== buffer) showNotice(`${net.name}: ${entry.text}`);
    } else {
      notifyLine(net, buffer, entry);
    }
  }
  net.state.alerts.length = 0;
  updateTitle();
  persistSoon();
}

// refused(net, reason): the token was refused; unknown(net, reason): the
// server could not open the network, which never streamed.
export function setupStreams({ refused, unknown }) {
  hooks = { refused, unknown };
}
