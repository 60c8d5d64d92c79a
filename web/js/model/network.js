// A network as its log tells it: the buffers (the server buffer, channels,
// private conversations) with their lines and counts, the nick lists, and
// the own nick. Pure state, fed one log line at a time; no DOM. Every line
// a buffer shows is kept (in the store) for as long as the page follows the
// network. This is the core: the buffers, their counts, the replay and the
// reading of a line; the events are read by their families (membership,
// messages, modes, numerics).

import {
  casefold, hasStamp, isServerSource, looksStamped, parseLogLine, parseMessage,
} from '../protocol/irc.js';
import { Buffer, compact, pack, unpack } from './buffer.js';
import { Store, lastAtMost } from './store.js';
import { ignores, isIgnored } from './ignore.js';
import { highlights } from './mentions.js';
import { settings } from './settings.js';
import { answer } from './replies.js';
import { MEMBERSHIP, disconnected } from './membership.js';
import { MESSAGES, newConnection, sent } from './messages.js';
import { MODES, capabilities } from './modes.js';
import { numeric } from './numerics.js';

const COUNTED = new Set(['msg', 'action', 'notice', 'invite']);

// Lines with no source that servers send; every other line with no source
// is one the connection process sent.
const RECEIVED_BARE = new Set(['PING', 'ERROR']);

// Raw lines typed with /quote, shown when the log has them sent.
const MAX_QUOTES = 50;

export class Network {
  // saved: what save() returned last time (own nick, read markers, the
  // buffers), so that a reload keeps buffers and counts.
  constructor(name, saved = {}) {
    this.name = name;
    this.me = saved.me || '';
    this.file = '';
    this.markers = saved.markers || {};
    // Markers saved before they were log lines are taken as all read.
    this.firstVisit = !saved.markers || Object.values(this.markers).some((m) => m.line === undefined);
    this.store = new Store();
    this.store.later = true;     // the replay goes first
    this.store.shape = compact;
    this.line = 0;               // log lines read
    this.fileStart = 0;          // of those, the ones of earlier log files
    this.start = null;           // the first line's { date, time }
    this.saved = new Map();      // buffers saved last time: key -> [name, kind, hidden]
    this.stored = null;          // the entry put last, which several buffers may show
    this.ref = -1;
    this.days = [];              // the first record of each run of one date
    this.dates = [];             // and that date
    this.replaying = true;       // the first message: the log so far
    this.focus = null;           // the buffer the user is reading
    this.prefix = 'ov';
    this.symbols = '@+';
    this.chantypes = '#&';
    this.casemapping = 'rfc1459';
    this.chanmodes = ['beI', 'k', 'l', 'imnpst'];
    this.statusmsg = '@+';
    this.buffers = new Map();
    this.alerts = [];            // live highlights and errors: { buffer, entry, welcomes }
    this.welcomes = 0;           // welcomes (001) read: registrations
    this.echo = false;           // the server echoes our messages (echo-message)
    this.acked = false;          // echo-message acknowledged since the last welcome
    this.copies = [];            // own messages shown, their echo still to come
    this.quotes = new Set();     // raw lines typed here, not yet seen sent
    this.version = 0;            // bumps when the list of buffers changes
    this.server = this.buffer(name, 'server', '');
    // Made as the log names them, so that a nick's buffer is the one saved
    // under the name it had then; the rest at the end of the replay.
    for (const item of saved.buffers || []) this.saved.set(this.fold(item[0]), item);
  }

  fold(s) {
    return casefold(s, this.casemapping);
  }

  isMe(nick) {
    // Most nicks differ in length from ours: no folding for them.
    return nick.length === this.me.length && this.me !== '' && this.fold(nick) === this.fold(this.me);
  }

  // A line the connection process sent: logged with no source, or with our
  // nick alone as its source.
  isSent(msg) {
    return msg.source === '' || (msg.user === '' && msg.host === '' && this.isMe(msg.nick));
  }

  // A raw line the user typed (/quote): shown, dimmed, when the log has it
  // sent. Kept in memory only, as a raw line may hold a password.
  quoted(line) {
    this.quotes.add(line);
    if (this.quotes.size > MAX_QUOTES) this.quotes.delete(this.quotes.values().next().value);
  }

  isChannel(name) {
    return !!name && this.chantypes.includes(name[0]);
  }

  // Names usually come folded already: they are tried as they are first.
  get(name) {
    return this.buffers.get(name) ?? this.buffers.get(this.fold(name));
  }

  buffer(name, kind, key) {
    let b = key === undefined ? this.get(name) : this.buffers.get(key);
    key ??= this.fold(name);
    if (!b) {
      b = new Buffer(name, key, kind, this);
      if (this.replaying) b.hidden = !!this.saved.get(key)?.[2];
      this.buffers.set(key, b);
      this.version++;
    }
    return b;
  }

  // The entry of a record of the store.
  entry(ref) {
    const s = this.store.get(ref);
    const c = s.charCodeAt(0);
    const date = this.dateOf(ref);
    return c >= 48 && c <= 57 ? this.describe(s, date) : unpack(s, date);
  }

  // Puts a record of a line of that date; raw: the line, which begins
  // with its date.
  put(record, date, raw = null) {
    const ref = this.store.put(record, this.line);
    const last = this.dates[this.dates.length - 1];
    if (raw ? last === undefined || !raw.startsWith(last) : last !== date) {
      this.days.push(ref);
      this.dates.push(own(raw ? raw.slice(0, 10) : date));
    }
    return ref;
  }

  dateOf(ref) {
    return this.dates[lastAtMost(this.days, this.days.length, ref)];
  }

  channel(name) {
    return this.buffer(name, 'channel');
  }

  query(nick) {
    return this.buffer(nick, 'query');
  }

  // What a reload needs to find the buffers and counts again.
  save() {
    const markers = {};
    for (const b of this.buffers.values()) {
      markers[b.key] = { file: this.file, line: Math.max(0, b.readTo - this.fileStart) };
    }
    const buffers = [...this.buffers.values()].filter((b) => b.kind !== 'server')
      .map((b) => [b.name, b.kind, b.hidden]);
    return { me: this.me, markers, buffers };
  }

  // The buffer the user is reading (null: none, the page out of sight).
  // Opened with unread lines, it gets a marker line above the first of them.
  setFocus(b) {
    this.focus = b ? b.key : null;
    if (!b) return;
    if (b.unread) b.marker = b.readTo;
    b.unread = b.highlights = 0;
    b.readTo = this.line;
    b.hidden = false;
  }

  close(b) {
    if (b.kind === 'server') return;
    b.hidden = true;
    b.unread = b.highlights = 0;
    b.readTo = this.line;
    this.version++;
  }

  // Lines cut from the big first message keep all of it alive: what stays
  // is copied, so that the message can go.
  endReplay() {
    this.replaying = false;
    this.firstVisit = false;
    this.store.later = false;
    for (const [key, [name, kind, hidden]] of this.saved) {
      if (!this.buffers.has(key)) this.buffer(name, kind).hidden = !!hidden;
    }
    this.saved.clear();
    this.me = own(this.me);
    this.copies = this.copies.map(own);
    for (const b of this.buffers.values()) {
      b.name = own(b.name);
      b.topic = own(b.topic);
      for (const who of b.nicks.values()) who.nick = own(who.nick);
    }
    this.stored = null;
  }

  // During the replay: the log line up to which b was read last time.
  readLimit(b) {
    if (this.firstVisit) return Infinity;
    const m = this.markers[b.key];
    return m && m.file === this.file ? this.fileStart + m.line : this.fileStart;
  }

  // Whether the line being read is read as it comes in b.
  isRead(b) {
    if (b.key === this.focus) return true;
    return this.replaying && this.line <= this.readLimit(b);
  }

  add(b, entry) {
    // A line shown in several buffers (a quit, a nick change) is kept once.
    if (entry !== this.stored) {
      this.stored = entry;
      this.ref = this.put(pack(entry), entry.date);
    }
    b.push(this.ref);
    // Own messages count as neither unread nor highlight, but like everyone
    // else's they reopen a closed buffer.
    const spoken = COUNTED.has(entry.kind) && !entry.fromServer;
    const counted = spoken && !entry.self && this.counts(b, entry);
    const read = this.isRead(b);
    if (read) {
      b.readTo = this.line;
    } else if (counted) {
      b.unread++;
      if (entry.hl) b.highlights++;
    } else if (b.unread === 0) {
      b.readTo = this.line;
    }
    if (spoken && !read && b.hidden) {
      b.hidden = false;
      this.version++;
    }
    // Live highlights become notifications, live errors notices.
    if (!this.replaying && ((entry.hl && counted) || entry.kind === 'error')) {
      this.alerts.push({ buffer: b, entry, welcomes: this.welcomes });
    }
  }

  // Whether someone else's line counts in b: in a muted buffer only a
  // highlight does, or nothing.
  counts(b, entry) {
    const mute = settings.mute(this.name, b.key);
    return !mute || (mute === 'lines' && entry.hl);
  }

  // b was muted, or no longer: what it counts now.
  muteChanged(b) {
    const mute = settings.mute(this.name, b.key);
    if (mute === 'all') b.unread = b.highlights = 0;
    else if (mute === 'lines') b.unread = b.highlights;
  }

  // Feeds one log line.
  apply(raw) {
    this.line++;
    if (!this.start && hasStamp(raw)) this.start = { date: raw.slice(0, 10), time: raw.slice(11, 19) };
    if (!(this.replaying && this.readMessage(raw))) this.applyParsed(raw);
  }

  // Most lines of a long log are messages to a channel that were read long
  // ago: they are only kept, to be read in full if they are ever shown.
  readMessage(raw) {
    // "YYYY-MM-DD HH:MM:SS :source PRIVMSG #channel :text", not a CTCP
    if (raw.charCodeAt(20) !== 58 || !looksStamped(raw, 0)) return false;
    const sp = raw.indexOf(' ', 21);
    if (sp < 0 || !raw.startsWith('PRIVMSG ', sp + 1)) return false;
    const to = sp + 9;
    const end = raw.indexOf(' ', to);
    if (end < 0 || raw.charCodeAt(end + 1) !== 58 || raw.charCodeAt(end + 2) === 1) return false;
    const name = raw.slice(to, end);
    if (!this.isChannel(name) || isServerSource(raw.slice(21, sp)) ||
        isIgnored(this, raw.slice(21, sp))) return false;
    // Our own lines (a copy or an echo) take part in telling echo-message.
    const n = this.me.length;
    if (n && (21 + n === sp || raw.charCodeAt(21 + n) === 33) && this.isMe(raw.slice(21, 21 + n))) {
      return false;
    }
    const b = this.channel(name);
    if (!this.isRead(b)) return false;
    b.push(this.put(raw, '', raw));
    b.readTo = this.line;
    return true;
  }

  // The entry of a line that readMessage kept, someone else's message;
  // whether it names us, as far as it can be told now.
  describe(record, date) {
    const sp = record.indexOf(' ', 9);   // compact(): "time nick text"
    const text = record.slice(sp + 1);
    return { date, time: record.slice(0, 8), kind: 'msg', nick: record.slice(9, sp),
      text, self: false, hl: highlights(this, text), fromServer: false };
  }

  applyParsed(raw) {
    const { date, time, text } = parseLogLine(raw);
    // One shape for every entry.
    const entry = (kind, nick, body, { self = false, hl = false, fromServer = false } = {}) =>
      ({ date, time, kind, nick, text: body, self, hl, fromServer });
    if (text.startsWith('NEXTLOG ')) {
      this.add(this.server, entry('rotation', '', 'log continues in ' + text.slice(8)));
      this.rotated(text.slice(8).split('/').pop());
      return;
    }
    if (text.startsWith('-!- ')) {
      this.add(this.server, entry('status', '', text.slice(4)));
      return;
    }
    const msg = parseMessage(text);
    if (!msg) {
      this.add(this.server, entry('raw', '', text));
      return;
    }
    // A line without a stamp is no log line: it is shown as it came.
    if (date && this.isSent(msg) && !RECEIVED_BARE.has(msg.command) && !/^\d/.test(msg.command)) {
      sent(this, msg, entry, text);
      return;
    }
    this.message(msg, entry);
  }

  rotated(file) {
    this.file = file;
    this.fileStart = this.line;
  }

  message(msg, entry) {
    // The ignored, and the answers to commands, which are written for people.
    if (ignores(this, msg) || answer(this, msg, entry)) return;
    const { command: cmd, params: p } = msg;
    if (/^\d{3}$/.test(cmd)) {
      numeric(this, msg, entry);
      return;
    }
    const event = p.length >= (LEAST[cmd] || 0) && EVENTS[cmd];
    if (event) {
      event(this, msg, entry);
      return;
    }
    if (cmd === 'CAP') capabilities(this, p);
    this.add(this.server, entry('raw', '', text(msg)));
  }

  // Counts b's unread lines again, from what was read of it last time.
  recount(b) {
    const limit = this.readLimit(b);
    b.unread = b.highlights = 0;
    for (let i = b.length - 1; i >= 0 && b.lineOf(i) > limit; i--) {
      const e = b.at(i);
      if (COUNTED.has(e.kind) && !e.self && !e.fromServer && this.counts(b, e)) {
        b.unread++;
        if (e.hl) b.highlights++;
      }
    }
    b.readTo = b.unread ? limit : this.line;
    if (b.unread) b.hidden = false;
  }

  // The nicks of a channel, highest rank first, then by name.
  sortedNicks(b) {
    const rank = (who) => (who.modes ? this.symbols.indexOf(who.modes[0]) : this.symbols.length);
    return [...b.nicks.values()].sort((a, c) => rank(a) - rank(c) ||
      a.nick.localeCompare(c.nick, undefined, { sensitivity: 'base' }));
  }
}

// The connection is closed: the server said why.
function closed(net, { params: p }, entry) {
  net.add(net.server, entry('error', '', p.join(' ')));
  disconnected(net);
  newConnection(net);
}

// The events by command, in their families, and the parameters each needs
// at least: with fewer, the line shows as it came.
const EVENTS = { ...MEMBERSHIP, ...MESSAGES, ...MODES, ERROR: closed };
const LEAST = { PRIVMSG: 2, NOTICE: 2, JOIN: 1, PART: 1, KICK: 2, NICK: 1, MODE: 1, TOPIC: 1 };

function own(s) {
  return (' ' + s).slice(1);
}

function text(msg) {
  return (msg.nick ? msg.nick + ' ' : '') + msg.command + ' ' + msg.params.join(' ');
}
