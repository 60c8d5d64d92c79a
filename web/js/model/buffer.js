// A buffer: the server buffer, a channel or a private conversation, with
// its lines (records of the network's store, in order), its counts, read
// position and nick list; and how an entry is kept as a record.

import { firstWhere, grown } from './store.js';

export class Buffer {
  constructor(name, key, kind, net) {
    this.name = name;
    this.key = key;
    this.kind = kind;            // 'server', 'channel' or 'query'
    this.net = net;
    this.refs = new Int32Array(0);  // the store's records of its lines, in order
    this.length = 0;             // lines: the view follows this
    this.merges = 0;             // bumps when lines came in between others
    this.unread = 0;
    this.highlights = 0;
    this.readTo = 0;             // read up to this log line
    this.marker = -1;            // while open: the marker line goes after this log line
    this.cleared = 0;            // the view shows the lines from here on (/clear)
    this.nicks = new Map();      // folded nick -> { nick, modes }
    this.names = null;           // a NAMES reply being collected
    this.nickVersion = 0;
    this.topic = '';
    this.joined = false;
    this.hidden = false;
  }

  // The entry of line i, made when asked for.
  at(i) {
    return this.net.entry(this.refs[i]);
  }

  // The log line that line i shows.
  lineOf(i) {
    return this.net.store.lines[this.refs[i]];
  }

  // The first line that shows a log line after n (length if none).
  after(n) {
    return firstWhere(this.length, (i) => this.lineOf(i) > n);
  }

  // Where record ref is among its lines, or -1.
  indexOf(ref) {
    const i = firstWhere(this.length, (k) => this.refs[k] >= ref);
    return i < this.length && this.refs[i] === ref ? i : -1;
  }

  push(ref) {
    if (this.length === this.refs.length) this.refs = grown(this.refs, this.length + 1);
    this.refs[this.length++] = ref;
  }

  // Takes in the lines of other, in order.
  merge(other) {
    const a = this.refs.subarray(0, this.length);
    const c = other.refs.subarray(0, other.length);
    const refs = new Int32Array(Math.max(16, a.length + c.length));
    let i = 0;
    let j = 0;
    let k = 0;
    while (i < a.length || j < c.length) refs[k++] = j >= c.length || (i < a.length && a[i] < c[j]) ? a[i++] : c[j++];
    this.refs = refs;
    this.length = k;
    this.merges++;
  }
}

// An entry as a record of the store: kind, flags, time, the nick's length,
// the nick and the text, the fields but the last two separated by spaces
// (none holds one). Dates are kept apart, once for each day.
const SELF = 1;
const HL = 2;
const FROM_SERVER = 4;

export function pack(e) {
  const flags = (e.self ? SELF : 0) | (e.hl ? HL : 0) | (e.fromServer ? FROM_SERVER : 0);
  return `${e.kind} ${flags} ${e.time} ${e.nick.length} ${e.nick}${e.text}`;
}

// A channel message read in the replay is kept as "time nick text": its
// buffer is the channel, and nothing shows the user and host. It waits as
// the log line ("YYYY-MM-DD HH:MM:SS :nick!user@host PRIVMSG #channel
// :text") until the store takes it in for good; anything else is as it is.
export function compact(s) {
  if (s.charCodeAt(4) !== 45 || s.charCodeAt(0) > 57) return s;
  const sp = s.indexOf(' ', 21);
  let cut = 21;
  while (cut < sp && s.charCodeAt(cut) !== 33 && s.charCodeAt(cut) !== 64) cut++;
  return s.slice(11, 20) + s.slice(21, cut) + ' ' + s.slice(s.indexOf(' ', sp + 9) + 2);
}

export function unpack(s, date) {
  const k = s.indexOf(' ');
  const flags = s.charCodeAt(k + 1) - 48;
  const t = s.indexOf(' ', k + 3);
  const n = s.indexOf(' ', t + 1);
  const nick = s.slice(n + 1, n + 1 + Number(s.slice(t + 1, n)));
  return {
    date, time: s.slice(k + 3, t), kind: s.slice(0, k), nick,
    text: s.slice(n + 1 + nick.length), self: !!(flags & SELF), hl: !!(flags & HL),
    fromServer: !!(flags & FROM_SERVER),
  };
}
