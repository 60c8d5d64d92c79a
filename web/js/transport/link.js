// A network's messages for this tab, each once and in order, whichever tab
// reads the stream. The tab that leads the network (share.js) reads it and
// passes each message on to the other tabs. A tab applies a message only
// when it follows on from the last one it applied (cursor.js), so nothing
// is lost or doubled whoever sends it. A tab that cannot follow on from
// what the leader sends (it has just come, or it missed a message while
// the lead passed) reads a stream of its own from there until it reaches
// an id the leader has sent, and then only listens.

import { Cursor } from './cursor.js';
import { canShare, joinShare, shareName } from './share.js';
import { Stream } from './stream.js';

// How long a new tab waits for the leader to say where it is.
const ANSWER_MS = 2000;

// handlers: apply({ id, data }) for each message in order; status(s), as
// the stream gives it (stream.js), for this tab's stream or the leader's;
// failed(kind, text) once it stops for good; restart() when the messages
// start afresh from the start of the current log. Returns { retryNow(),
// close() }.
export function openLink(session, handlers) {
  const link = new Link(session, handlers);
  link.join();
  return link;
}

class Link {
  constructor(session, handlers) {
    this.session = session;
    this.handlers = handlers;
    this.cursor = new Cursor();
    this.status = { state: 'connecting' };
    this.closed = false;
    this.share = null;
    this.leading = false;
    this.joining = false;     // asked the leader where it is
    this.others = false;      // another tab was heard
    this.waitAnswer = 0;
    this.stream = new Stream(session, {
      from: () => this.cursor.id,
      message: (m) => this.own(m),
      status: (s) => this.streamStatus(s),
      failed: (kind, text) => {
        this.post({ kind, text });
        this.failed(kind, text);
      },
      restart: () => {
        this.cursor = new Cursor();
        handlers.restart();
      },
    });
  }

  async join() {
    if (!canShare()) {
      this.lead();
      return;
    }
    const name = await shareName(this.session);
    if (this.closed) return;
    this.share = joinShare(name, {
      lead: () => !this.closed && this.lead(),
      follow: () => !this.closed && this.follow(),
      heard: (m) => !this.closed && this.heard(m),
    });
  }

  close() {
    this.closed = true;
    clearTimeout(this.waitAnswer);
    this.stream.stop();
    this.share?.leave();
    this.share = null;
    this.leading = this.joining = false;
  }

  // The next try of a stream waiting for it, now: this tab's, or the
  // leader's.
  retryNow() {
    if (this.closed) return;
    if (this.leading || !this.share || this.stream.timer) this.stream.start();
    else this.share.post({ kind: 'retry' });
  }

  // A tab that has heard no other posts nothing: copying a big first
  // message to the channel costs a long task.
  post(message) {
    if (this.leading && this.others) this.share?.post(message);
  }

  setStatus(s) {
    this.status = s;
    this.handlers.status(s);
    this.post({ kind: 'status', status: s });
  }

  // A cut of a stream that only caught up: the leader still sends.
  streamStatus(s) {
    if (s.state === 'reconnecting' && !s.text && !this.leading && this.share) return;
    this.setStatus(s);
  }

  failed(kind, text) {
    this.close();
    this.handlers.failed(kind, text);
  }

  apply(m) {
    this.stream.streamed = true;
    this.handlers.apply(m);
  }

  // ---- who reads --------------------------------------------------------

  lead() {
    this.leading = true;
    this.joining = false;
    this.cursor.pending = [];
    clearTimeout(this.waitAnswer);
    this.stream.start();
  }

  // Another tab leads: asks it where it is.
  follow() {
    this.joining = true;
    this.share.post({ kind: 'hello' });
    clearTimeout(this.waitAnswer);
    this.waitAnswer = setTimeout(() => {
      if (!this.joining) return;
      this.joining = false;
      this.stream.start();
    }, ANSWER_MS);
  }

  heard(m) {
    this.others = true;
    if (m.kind === 'hello') {
      this.post({ kind: 'state', cursor: this.cursor.id, status: this.status });
      return;
    }
    if (this.leading) {
      if (m.kind === 'retry') this.stream.start();
      return;
    }
    switch (m.kind) {
      case 'state': return this.answered(m);
      case 'lines': return this.shared(m);
      case 'status':
        this.status = m.status;
        return this.handlers.status(m.status);
      default: return this.failed(m.kind, m.text);
    }
  }

  // The leader's answer to a new tab: where it is.
  answered({ cursor, status }) {
    if (!this.joining) return;
    this.joining = false;
    clearTimeout(this.waitAnswer);
    this.status = status;
    this.handlers.status(status);
    if (!this.cursor.leaderAt(cursor).synced) this.stream.start();
  }

  // A message the leader read.
  shared(m) {
    const r = this.cursor.fromLeader(m);
    r.apply.forEach((a) => this.apply(a));
    if (r.synced) this.stream.stop();
    else if (!this.joining) this.stream.start();
  }

  // A message of this tab's own stream.
  own(m) {
    const r = this.cursor.fromOwn(m.from, m);
    r.apply.forEach((a) => this.apply(a));
    if (this.leading) {
      if (r.stale) this.stream.restart();
      else this.post({ kind: 'lines', ...m });
    } else if (r.synced) {
      this.stream.stop();
    } else if (r.stale) {
      // Behind the cursor: moved by the leader's messages, or just now by
      // those it kept.
      if (r.apply.length) this.stream.restart();
      else this.stream.stop();
    }
  }
}
