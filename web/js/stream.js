// The streams: one per network for the whole browser. The tab that leads
// a network reads its stream, with a backoff after a failure and no retry
// after a refusal or an unknown network, and passes each message on to the
// other tabs; every tab feeds the messages into its state a slice at a
// time.
//
// A tab applies a message only when it follows on from the last one it
// applied (cursor.js), so nothing is lost or doubled whoever sends it. A tab
// that cannot follow on from what the leader sends (it has just come, or it
// missed a message while the lead passed) reads a stream of its own from
// there until it reaches an id the leader has sent, and then only listens.

import { Cursor } from './cursor.js';
import { pause } from './dom.js';
import { Feed } from './feed.js';
import { UNREACHABLE, explain, openStream } from './net.js';
import { showNotice } from './notice.js';
import { notifyLine } from './notify.js';
import { canShare, joinShare, shareName } from './share.js';
import {
  enableInput, nets, openSeen, persistSoon, refresh, restoreSelection, selection, setStatus,
  unselect, updateTitle,
} from './shell.js';
import { Network } from './state.js';
import { readJSON, stateKey } from './storage.js';
import { EventParser } from './sse.js';

// Work on a big first message goes in slices this long, so the page keeps
// answering while it reads.
const SLICE_MS = 40;
const RETRY_MS = [5000, 15000, 60000];
// After a stream that ended, unless the stream said otherwise.
const RECONNECT_MS = 3000;
// A stream says something at least every 30 s (a comment when the log is
// quiet): silent for longer, its connection is dead (a laptop that slept).
const SILENT_MS = 75000;
// How long a new tab waits for the leader to say where it is.
const ANSWER_MS = 2000;

let hooks = { refused() {}, unknown() {} };

export function addNetwork(session) {
  let net = nets.find((n) => n.name === session.network);
  if (!net) {
    net = { name: session.network, status: 'offline', tries: 0, gen: 0 };
    nets.push(net);
  }
  net.session = session;
  connect(net);
  enableInput();
  return net;
}

// Starts afresh: a new state, read from the start of the current log.
async function connect(net) {
  disconnect(net);
  const gen = net.gen;
  restart(net);
  refresh();
  if (!canShare()) {
    lead(net);
    return;
  }
  const name = await shareName(net.session);
  if (net.gen !== gen) return;
  net.share = joinShare(name, {
    lead: () => net.gen === gen && lead(net),
    follow: () => net.gen === gen && follow(net),
    heard: (m) => net.gen === gen && heard(net, m),
  });
}

function restart(net) {
  const saved = readJSON(localStorage, stateKey(net.name), {});
  net.state = new Network(net.name, saved);
  net.wanted = saved.selected ?? null;
  net.feed = new Feed();
  net.first = true;
  net.cursor = new Cursor();
  unselect(net);
  setStatus(net, 'connecting');
}

export function disconnect(net) {
  net.gen++;
  clearTimeout(net.retry);
  clearTimeout(net.waitAnswer);
  stopOwn(net, true);
  net.share?.leave();
  net.share = null;
  net.leading = false;
  net.joining = false;
}

// A tab that has heard no other posts nothing: copying a big first
// message to the channel costs a long task.
const post = (net, message) => net.leading && net.others && net.share?.post(message);

function status(net, s) {
  setStatus(net, s);
  post(net, { kind: 'status', status: s });
}

function notice(net, text) {
  showNotice(text);
  post(net, { kind: 'notice', text });
}

// ---- who reads --------------------------------------------------------

function lead(net) {
  net.leading = true;
  net.joining = false;
  net.cursor.pending = [];
  clearTimeout(net.waitAnswer);
  if (!net.own) {
    clearTimeout(net.retry);
    read(net);
  }
}

// Another tab leads: asks it where it is.
function follow(net) {
  net.joining = true;
  net.share.post({ kind: 'hello' });
  clearTimeout(net.waitAnswer);
  net.waitAnswer = setTimeout(() => {
    if (!net.joining) return;
    net.joining = false;
    read(net);
  }, ANSWER_MS);
}

function heard(net, m) {
  net.others = true;
  if (m.kind === 'hello') {
    post(net, { kind: 'state', cursor: net.cursor.id, status: net.status });
    return;
  }
  if (net.leading) return;
  switch (m.kind) {
    case 'state': return answered(net, m);
    case 'lines': return shared(net, m);
    case 'status': return setStatus(net, m.status);
    case 'notice': return showNotice(m.text);
    case 'reset':
      stopOwn(net);
      restart(net);
      return refresh();
    default: return gaveUp(net, m.kind, m.text);
  }
}

// The leader's answer to a new tab: where it is.
function answered(net, { cursor, status: s }) {
  if (!net.joining) return;
  net.joining = false;
  clearTimeout(net.waitAnswer);
  setStatus(net, s);
  if (!net.cursor.leaderAt(cursor).synced && !net.own) read(net);
}

// A message the leader read.
function shared(net, m) {
  const r = net.cursor.fromLeader(m);
  r.apply.forEach((a) => apply(net, a));
  if (r.synced) stopOwn(net);
  else if (!net.own && !net.joining) read(net);
}

// The own stream, taken up again from the cursor.
function restartOwn(net) {
  stopOwn(net, true);
  read(net);
}

function stopOwn(net, always = false) {
  if (!net.own || (net.leading && !always)) return;
  net.own.ctl.abort();
  net.own = null;
}

// ---- reading ------------------------------------------------------------

// Reads the stream from the cursor.
async function read(net) {
  const own = { ctl: new AbortController(), prev: net.cursor.id };
  net.own = own;
  const { signal } = own.ctl;
  let r;
  try {
    r = await openStream(net.session, own.prev, signal);
  } catch {
    if (!signal.aborted) failed(net, own, { kind: 'error', text: UNREACHABLE });
    return;
  }
  const why = await explain(r);
  if (signal.aborted) return;
  if (why.kind !== 'stream') {
    failed(net, own, why);
    return;
  }
  status(net, 'live');
  const parser = new EventParser((e) => e.type === 'message' && message(net, own, e));
  const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
  let silent;
  let slice = performance.now();
  try {
    for (;;) {
      clearTimeout(silent);
      silent = setTimeout(() => reader.cancel().catch(() => {}), SILENT_MS);
      const { value, done } = await reader.read();
      if (done || signal.aborted) break;
      parser.push(value);
      // Pieces already received come without a wait, so a big first
      // message would be parsed in one long task: the page keeps answering.
      if (performance.now() - slice > SLICE_MS) {
        await pause();
        slice = performance.now();
      }
    }
  } catch {
    // Cut: taken up again below, like an end.
  } finally {
    clearTimeout(silent);
  }
  if (signal.aborted || net.own !== own) return;
  net.own = null;
  // A tab that only caught up on its own stream still hears the leader.
  if (net.leading || !net.share) status(net, 'reconnecting');
  again(net, parser.retry ?? RECONNECT_MS, false);
}

function message(net, own, e) {
  if (net.own !== own) return;
  const m = { from: own.prev, id: e.id, data: e.data };
  own.prev = e.id;
  const r = net.cursor.fromOwn(m.from, m);
  r.apply.forEach((a) => apply(net, a));
  if (net.leading) {
    if (r.stale) restartOwn(net);
    else post(net, { kind: 'lines', ...m });
  } else if (r.synced) {
    stopOwn(net);
  } else if (r.stale) {
    // Behind the cursor: moved by the leader's messages, or just now by
    // those it kept.
    if (r.apply.length) restartOwn(net);
    else stopOwn(net);
  }
}

function apply(net, { id, data }) {
  if (net.first) {
    net.first = false;
    performance.mark('wicker:backlog-arrived');
  }
  if (!net.state.file) net.state.file = id.split('/')[0];
  net.streamed = true;
  net.tries = 0;
  net.feed.push(data);
  // The reading starts in a task of its own: begun inside the task that
  // delivers a big message, it left the browser a long task of its own
  // (over half a second) right after it.
  setTimeout(() => drain(net));
}

// The answer was no stream.
function failed(net, own, why) {
  if (net.own !== own) return;
  net.own = null;
  if (why.kind === 'refused' || (why.kind === 'unknown' && !net.streamed) ||
    why.kind === 'missing') {
    post(net, { kind: why.kind, text: why.text });
    gaveUp(net, why.kind, why.text);
    return;
  }
  const wait = RETRY_MS[Math.min(net.tries++, RETRY_MS.length - 1)];
  status(net, 'reconnecting');
  notice(net, `${net.name}: ${why.text}; trying again in ${wait / 1000} s.`);
  // The program cannot follow on from the cursor (its log is gone): the
  // next try starts afresh.
  again(net, wait, why.kind === 'unknown');
}

function again(net, wait, fresh) {
  clearTimeout(net.retry);
  net.retry = setTimeout(() => {
    if (fresh) {
      restart(net);
      post(net, { kind: 'reset' });
    }
    if (net.leading || !net.share) read(net);
    else follow(net);
  }, wait);
}

// The stream is refused for good (also when another tab found it so).
function gaveUp(net, kind, text) {
  if (kind === 'refused') {
    hooks.refused(net, text);
  } else if (kind === 'unknown') {
    disconnect(net);
    hooks.unknown(net, text);
  } else if (kind === 'missing') {
    disconnect(net);
    setStatus(net, 'failed');
    showNotice(`${net.name}: ${text}; not trying again.`);
  }
}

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
