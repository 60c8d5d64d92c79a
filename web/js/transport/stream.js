// A network's event stream, from the request to its end and the next try:
// a cut stream is taken up again after the wait the server asked for (or
// 3 s), a failed request after a wait that grows to at most 10 s, each
// resuming where the lines stopped; a refused token or an unknown network
// stops it for good. What it is doing reaches its owner as a status.

import { UNREACHABLE, explain, openStream } from './net.js';
import { pause } from './pause.js';
import { EventParser } from '../protocol/sse.js';

// Work on a big first message goes in slices this long, so the page keeps
// answering while it reads.
const SLICE_MS = 40;
// The waits after failed requests, the last one from then on: an outage
// ends for the page at most this long after it ends for the server.
const RETRY_MS = [1000, 2000, 5000, 10000];
// After a stream that ended, unless the stream said otherwise.
const RECONNECT_MS = 3000;
// A stream says something at least every 30 s (a comment when the log is
// quiet): silent for longer, its connection is dead (a laptop that slept).
const SILENT_MS = 75000;

export class Stream {
  // handlers: from(), the id to resume after (null: from the start of the
  // current log); message({ from, id, data }) for each message, from being
  // the id before it; status({ state, text, wait }), state being 'live' or
  // 'reconnecting' (text: why, for a failure; wait: until the next try, in
  // ms); failed(kind, text) when it stops for good (see net.js's explain);
  // restart() before a try that starts afresh (the program cannot follow
  // on from the id: its log is gone).
  constructor(session, handlers) {
    this.session = session;
    this.handlers = handlers;
    this.reading = null;     // the request under way: { ctl, prev }
    this.timer = 0;          // the next try, while waiting for it
    this.tries = 0;          // failures since the last message
    this.streamed = false;   // a message came: the network exists
    this.fresh = false;
  }

  // Reads now, unless it reads already: a wait for the next try ends.
  start() {
    if (this.reading) return;
    clearTimeout(this.timer);
    this.timer = 0;
    this.read();
  }

  stop() {
    clearTimeout(this.timer);
    this.timer = 0;
    this.reading?.ctl.abort();
    this.reading = null;
  }

  // Reads again from where the owner is.
  restart() {
    this.stop();
    this.read();
  }

  async read() {
    if (this.fresh) {
      this.fresh = false;
      this.handlers.restart();
    }
    const own = { ctl: new AbortController(), prev: this.handlers.from() };
    this.reading = own;
    const { signal } = own.ctl;
    let r;
    try {
      r = await openStream(this.session, own.prev, signal);
    } catch {
      if (!signal.aborted) this.failed(own, { kind: 'error', text: UNREACHABLE });
      return;
    }
    const why = await explain(r);
    if (signal.aborted) return;
    if (why.kind !== 'stream') {
      this.failed(own, why);
      return;
    }
    this.handlers.status({ state: 'live' });
    const parser = new EventParser((e) => e.type === 'message' && this.message(own, e));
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
    if (signal.aborted || this.reading !== own) return;
    this.reading = null;
    this.handlers.status({ state: 'reconnecting' });
    this.again(parser.retry ?? RECONNECT_MS);
  }

  message(own, e) {
    if (this.reading !== own) return;
    const m = { from: own.prev, id: e.id, data: e.data };
    own.prev = e.id;
    this.streamed = true;
    this.tries = 0;
    this.handlers.message(m);
  }

  // The answer was no stream.
  failed(own, why) {
    if (this.reading !== own) return;
    this.reading = null;
    if (why.kind === 'refused' || why.kind === 'missing' || (why.kind === 'unknown' && !this.streamed)) {
      this.handlers.failed(why.kind, why.text);
      return;
    }
    const wait = RETRY_MS[Math.min(this.tries++, RETRY_MS.length - 1)];
    this.handlers.status({ state: 'reconnecting', text: why.text, wait });
    // The program cannot follow on from the id (its log is gone): the
    // next try starts afresh.
    this.fresh = why.kind === 'unknown';
    this.again(wait);
  }

  again(wait) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.read();
    }, wait);
  }
}
