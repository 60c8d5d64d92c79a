// A network as its log tells it: the buffers (the server buffer, channels,
// private conversations) with their lines and counts, the nick lists, and
// the own nick. Pure state, fed one log line at a time; no DOM. Every line
// a buffer shows is kept (in the store) for as long as the page follows the
// network.

import {
  casefold, hasStamp, isServerSource, looksStamped, mentions, parseCTCP, parseLogLine, parseMessage,
} from './irc.js';
import { Buffer, compact, pack, unpack } from './buffer.js';
import { Store, lastAtMost } from './store.js';
import { ignores, isIgnored } from './ignore.js';
import { answer, answerNumeric } from './replies.js';

const COUNTED = new Set(['msg', 'action', 'notice', 'invite']);

// Lines with no source that servers send; every other line with no source
// is one the connection process sent.
const RECEIVED_BARE = new Set(['PING', 'ERROR']);

// Own messages shown from the process's copy, kept until the server echoes
// them; a few, since a long message goes as several lines.
const MAX_COPIES = 16;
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
    this.alerts = [];            // live highlights, for notifications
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
    const counted = spoken && !entry.self;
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
      this.alerts.push({ buffer: b, entry });
    }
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
      text, self: false, hl: mentions(text, this.me, this.casemapping), fromServer: false };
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
      this.sent(msg, entry, text);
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
    const { command: cmd, params: p, nick } = msg;
    if (/^\d{3}$/.test(cmd)) {
      this.numeric(msg, entry);
      return;
    }
    const least = { PRIVMSG: 2, NOTICE: 2, JOIN: 1, PART: 1, KICK: 2, NICK: 1, MODE: 1, TOPIC: 1 };
    if (p.length < (least[cmd] || 0)) {
      this.add(this.server, entry('raw', '', text(msg)));
      return;
    }
    switch (cmd) {
      case 'PRIVMSG':
      case 'NOTICE':
        this.privmsg(msg, entry);
        return;
      case 'JOIN':
        for (const name of (p[0] || '').split(',').filter(Boolean)) this.join(nick, name, msg, entry);
        return;
      case 'PART':
        for (const name of (p[0] || '').split(',').filter(Boolean)) {
          const b = this.channel(name);
          this.gone(b, nick);
          this.add(b, entry('part', nick, nick + ' left' + reason(p[1]), { self: this.isMe(nick) }));
        }
        return;
      case 'KICK': {
        const b = this.channel(p[0] || '');
        const victim = p[1] || '';
        this.gone(b, victim);
        this.add(b, entry('kick', nick, `${nick} kicked ${victim}${reason(p[2])}`,
          { hl: this.isMe(victim) }));
        return;
      }
      case 'QUIT':
        this.quit(nick, entry('quit', nick, nick + ' quit' + reason(p[0])));
        return;
      case 'NICK':
        this.renamed(nick, p[0] || '', entry);
        return;
      case 'MODE':
        this.mode(msg, entry);
        return;
      case 'TOPIC': {
        const b = this.channel(p[0] || '');
        b.topic = p[1] || '';
        this.add(b, entry('topic', nick, `${nick} set the topic: ${b.topic}`));
        return;
      }
      case 'INVITE':
        this.add(this.server, entry('invite', nick, `${nick} invites you to ${p[1] || ''}`,
          { hl: true }));
        return;
      case 'ERROR':
        this.add(this.server, entry('error', '', p.join(' ')));
        this.disconnected();
        this.newConnection();
        return;
      case 'CAP':
        this.capabilities(p);
        break;
    }
    this.add(this.server, entry('raw', '', text(msg)));
  }

  // A line the connection process sent. Messages show as our own; for the
  // rest the server's answer is the event, and a raw line the user typed
  // shows, dimmed, in the server buffer.
  sent(msg, entry, line) {
    const { command: cmd, params: p } = msg;
    if (cmd === 'PRIVMSG' || cmd === 'NOTICE') {
      if (p.length < 2) return;
      const to = p[0];
      if (cmd === 'NOTICE' && (to === '*' || to.toUpperCase() === 'AUTH' || this.isMe(to))) {
        // What servers send before and during registration.
        this.add(this.server, entry('notice', '', p[1], { fromServer: true }));
      } else if (!this.echo) {
        this.privmsg(msg, entry, true);
      }
      return;
    }
    if (cmd === 'USER') this.newConnection();
    if (this.quotes.delete(line)) this.add(this.server, entry('sent', this.me, line, { self: true }));
  }

  // Registration starts again: echo-message is what it negotiates.
  newConnection() {
    this.echo = this.acked = false;
    this.copies.length = 0;
  }

  capabilities(p) {
    const sub = (p[1] || '').toUpperCase();
    if (sub !== 'ACK' && sub !== 'DEL') return;
    for (const token of (p[p.length - 1] || '').split(' ')) {
      if (token.replace(/^[-~=]/, '').toLowerCase() !== 'echo-message') continue;
      this.echo = this.acked = sub === 'ACK' && token[0] !== '-';
    }
  }

  // own: the process's copy of a message it sent.
  privmsg(msg, entry, own = false) {
    const { command, params: p, source } = msg;
    const nick = own ? this.me : msg.nick;
    const to = p[0] || '';
    const body = p[1] || '';
    const self = own || this.isMe(nick);
    const fromServer = !own && isServerSource(source);
    if (self && this.echoed(own, command + ' ' + this.fold(to) + ' :' + body)) return;
    const ctcp = parseCTCP(body);
    const notice = command === 'NOTICE';
    if (ctcp && ctcp.command !== 'ACTION') {
      const what = self ? (notice ? `CTCP reply to ${to}: ` : `CTCP to ${to}: `)
        : notice ? `CTCP reply from ${nick}: ` : `CTCP from ${nick}: `;
      this.add(this.server, entry('ctcp', nick, what + ctcp.command + reason(ctcp.args, ' '), { self }));
      return;
    }
    const kind = ctcp ? 'action' : notice ? 'notice' : 'msg';
    const text = ctcp ? ctcp.args : body;
    const chan = this.channelTarget(to);
    let b;
    if (fromServer || to === '*' || (!chan && notice && !self && !this.get(nick))) {
      b = this.server;
    } else if (chan) {
      b = this.channel(chan);
    } else {
      b = this.query(self ? to : nick);
    }
    const hl = !self && !fromServer && (chan ? mentions(text, this.me, this.casemapping) : true);
    this.add(b, entry(kind, nick, text, { self, hl, fromServer }));
  }

  // Whether an own message is already shown. The server's echo of one tells
  // that echo-message is on even where the log holds no acknowledgement
  // (it began after the registration): the copy shown before it stands for
  // it, and later copies are left out.
  echoed(own, what) {
    if (own) {
      this.copies.push(what);
      if (this.copies.length > MAX_COPIES) this.copies.shift();
      return false;
    }
    this.echo = true;
    const i = this.copies.indexOf(what);
    if (i < 0) return false;
    this.copies.splice(0, i + 1);
    return true;
  }

  // A channel name, also behind a STATUSMSG prefix ("@#chan"); or ''.
  channelTarget(to) {
    if (this.isChannel(to)) return to;
    let i = 0;
    while (i < to.length && this.statusmsg.includes(to[i])) i++;
    const name = to.slice(i);
    return this.isChannel(name) ? name : '';
  }

  join(nick, name, msg, entry) {
    const self = this.isMe(nick);
    const b = this.channel(name);
    if (self) {
      b.joined = true;
      b.nicks.clear();
      if (b.hidden) {
        b.hidden = false;
        this.version++;
      }
    }
    b.nicks.set(this.fold(nick), { nick, modes: '' });
    b.nickVersion++;
    const host = msg.user || msg.host ? ` (${msg.user}@${msg.host})` : '';
    this.add(b, entry('join', nick, `${nick}${host} joined`, { self }));
  }

  gone(b, nick) {
    if (this.isMe(nick)) {
      b.joined = false;
      b.nicks.clear();
    } else {
      b.nicks.delete(this.fold(nick));
    }
    b.nickVersion++;
  }

  quit(nick, e) {
    const key = this.fold(nick);
    let shown = false;
    for (const b of this.buffers.values()) {
      if (b.nicks.delete(key)) b.nickVersion++;
      else if (b.key !== key) continue;
      this.add(b, e);
      shown = true;
    }
    if (!shown) this.add(this.server, e);
    if (this.isMe(nick)) this.disconnected();
  }

  disconnected() {
    for (const b of this.buffers.values()) {
      if (b.kind !== 'channel') continue;
      b.joined = false;
      b.nicks.clear();
      b.nickVersion++;
    }
  }

  renamed(old, nick, entry) {
    const oldKey = this.fold(old);
    const newKey = this.fold(nick);
    const self = this.isMe(old);
    if (self) this.me = nick;
    const e = entry('nick', old, self ? `You are now known as ${nick}` : `${old} is now ${nick}`,
      { self });
    let shown = false;
    for (const b of this.buffers.values()) {
      const who = b.nicks.get(oldKey);
      if (who) {
        b.nicks.delete(oldKey);
        b.nicks.set(newKey, { nick, modes: who.modes });
        b.nickVersion++;
      } else if (b.key !== oldKey) continue;
      this.add(b, e);
      shown = true;
    }
    const q = this.buffers.get(oldKey);
    if (q && q.kind === 'query') this.follow(q, nick, newKey);
    if (self || !shown) this.add(this.server, e);
  }

  // A conversation follows its nick to a new name, taking in the one held
  // under that name, if any. During the replay its counts then go by what
  // was read under that name last time: the name it was saved under.
  follow(q, nick, key) {
    const there = this.buffers.get(key);
    if (there && there !== q && there.kind !== 'query') return;
    this.buffers.delete(q.key);
    if (there && there !== q) {
      q.merge(there);
      q.unread += there.unread;
      q.highlights += there.highlights;
      q.hidden = q.hidden && there.hidden;
    } else if (this.replaying && this.saved.has(key)) {
      q.hidden = !!this.saved.get(key)[2];
    }
    if (this.focus === q.key) this.focus = key;
    q.name = nick;
    q.key = key;
    this.buffers.set(key, q);
    if (this.replaying) this.recount(q);
    this.version++;
  }

  recount(b) {
    const limit = this.readLimit(b);
    b.unread = b.highlights = 0;
    for (let i = b.length - 1; i >= 0 && b.lineOf(i) > limit; i--) {
      const e = b.at(i);
      if (COUNTED.has(e.kind) && !e.self && !e.fromServer) {
        b.unread++;
        if (e.hl) b.highlights++;
      }
    }
    b.readTo = b.unread ? limit : this.line;
    if (b.unread) b.hidden = false;
  }

  mode(msg, entry) {
    const [target, modes = '', ...args] = msg.params;
    const line = entry('mode', msg.nick, `${msg.nick} sets mode ${msg.params.slice(1).join(' ')}`);
    if (!this.isChannel(target)) {
      this.add(this.server, line);
      return;
    }
    const b = this.channel(target);
    let adding = true;
    let next = 0;
    for (const c of modes) {
      if (c === '+' || c === '-') {
        adding = c === '+';
      } else if (this.prefix.includes(c)) {
        this.setPrefix(b, args[next++] || '', this.symbols[this.prefix.indexOf(c)], adding);
      } else if (this.chanmodes[0].includes(c) || this.chanmodes[1].includes(c) ||
                 (adding && this.chanmodes[2].includes(c))) {
        next++;
      }
    }
    this.add(b, line);
  }

  setPrefix(b, nick, symbol, adding) {
    const who = b.nicks.get(this.fold(nick));
    if (!who) return;
    const has = new Set(who.modes);
    if (adding) has.add(symbol);
    else has.delete(symbol);
    who.modes = [...this.symbols].filter((s) => has.has(s)).join('');
    b.nickVersion++;
  }

  numeric(msg, entry) {
    const { command: cmd, params: p } = msg;
    if (p[0] && p[0] !== '*') this.me = p[0];
    if (answerNumeric(this, msg, entry)) return;
    const kind = cmd >= '400' && cmd < '600' ? 'error' : 'server';
    const chan = this.isChannel(p[1] || '') ? this.get(p[1]) : null;
    switch (cmd) {
      case '001':
        this.disconnected();
        // A new connection echoes only what its registration acknowledged.
        this.echo = this.acked;
        this.acked = false;
        this.copies.length = 0;
        break;
      case '005':
        this.isupport(p.slice(1, -1));
        break;
      case '332':
        if (chan) {
          chan.topic = p[2] || '';
          this.add(chan, entry('topic', '', 'Topic: ' + chan.topic));
          return;
        }
        break;
      case '353': {
        const name = p.length >= 4 ? p[2] : p[1];
        const b = this.get(name || '');
        if (b && b.kind === 'channel') {
          this.names(b, p[p.length - 1] || '');
          return;
        }
        break;
      }
      case '366':
        if (chan && chan.names) {
          chan.nicks = chan.names;
          chan.names = null;
          chan.nickVersion++;
          return;
        }
        break;
    }
    this.add(chan || this.server, entry(kind, '', p.slice(1).join(' '), { fromServer: true }));
  }

  names(b, list) {
    b.names = b.names || new Map();
    for (const item of list.split(' ')) {
      let i = 0;
      while (i < item.length && this.symbols.includes(item[i])) i++;
      const nick = item.slice(i).split('!')[0];
      if (nick) b.names.set(this.fold(nick), { nick, modes: this.rank(item.slice(0, i)) });
    }
  }

  rank(modes) {
    return [...this.symbols].filter((s) => modes.includes(s)).join('');
  }

  isupport(tokens) {
    for (const token of tokens) {
      const [key, value = ''] = token.split('=');
      switch (key.toUpperCase()) {
        case 'PREFIX': {
          const m = /^\(([^)]*)\)(.*)$/.exec(value);
          this.prefix = m ? m[1] : '';
          this.symbols = m ? m[2] : '';
          break;
        }
        case 'CHANTYPES':
          this.chantypes = value;
          break;
        case 'CASEMAPPING':
          this.casemapping = value.toLowerCase();
          break;
        case 'CHANMODES': {
          const groups = value.split(',');
          this.chanmodes = [0, 1, 2, 3].map((i) => groups[i] || '');
          break;
        }
        case 'STATUSMSG':
          this.statusmsg = value;
          break;
      }
    }
  }

  // The nicks of a channel, highest rank first, then by name.
  sortedNicks(b) {
    const rank = (who) => (who.modes ? this.symbols.indexOf(who.modes[0]) : this.symbols.length);
    return [...b.nicks.values()].sort((a, c) => rank(a) - rank(c) ||
      a.nick.localeCompare(c.nick, undefined, { sensitivity: 'base' }));
  }
}

function own(s) {
  return (' ' + s).slice(1);
}

function reason(s, sep = ' (') {
  if (!s) return '';
  return sep === ' (' ? ` (${s})` : sep + s;
}

function text(msg) {
  return (msg.nick ? msg.nick + ' ' : '') + msg.command + ' ' + msg.params.join(' ');
}
