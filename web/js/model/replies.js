// The server's answers to what the user types, written for people and
// shown in the buffer the command was typed in; an error that names a
// channel or a nick shows in that one's buffer. The state hands every
// message from the server here first (answer); the page tells what it sent
// and from where (sent). Also kept: the hosts nicks were last seen from,
// for bans, and the channel list that /list asked for.

import { parseCTCP, parseMessage } from '../protocol/irc.js';

// What is known of a network beyond its state.
const memories = new WeakMap();

function memory(net) {
  let m = memories.get(net);
  if (!m) {
    m = {
      asked: new Map(),    // "whois bob", "mode #chan", ... -> the buffer's key
      last: null,          // the key of the buffer the last line was sent from
      hosts: new Map(),    // folded nick -> host
      names: new Map(),    // "names #chan" -> the names so far
      list: { rows: [], done: true, version: 0 },
    };
    memories.set(net, m);
  }
  return m;
}

// The channel list as /list last filled it: { rows: [{ name, users,
// topic }], done, version }, version changing with each row.
export function channelList(net) {
  return memory(net).list;
}

export function hostOf(net, nick) {
  return memory(net).hosts.get(net.fold(nick)) ?? '';
}

// line: an IRC line the page sent, typed in the buffer whose key is
// bufferKey.
export function sent(net, line, bufferKey) {
  const msg = parseMessage(line);
  if (!msg) return;
  const m = memory(net);
  const p = msg.params;
  const ask = (what, name = '') => m.asked.set(what + ' ' + net.fold(name), bufferKey);
  m.last = bufferKey;
  switch (msg.command) {
    case 'WHOIS':
      ask('whois', p[p.length - 1] ?? '');
      break;
    case 'NAMES':
    case 'MODE':
    case 'TOPIC':
      for (const name of (p[0] ?? '').split(',')) ask(msg.command.toLowerCase(), name);
      break;
    case 'AWAY':
      ask('away');
      break;
    case 'INVITE':
      ask('invite', p[0] ?? '');
      break;
    case 'LIST':
      m.list = { rows: [], done: false, version: m.list.version + 1 };
      break;
    case 'PRIVMSG': {
      const ctcp = parseCTCP(p[1] ?? '');
      if (ctcp && ctcp.command !== 'ACTION') ask('ctcp', p[0]);
      break;
    }
  }
}

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov',
  'Dec'];

// Unix seconds as "Tue 4 Jun 2024, 09:05", in local time.
export function longDate(seconds) {
  const d = new Date(Number(seconds) * 1000);
  if (!/^\d+$/.test(seconds) || isNaN(d)) return String(seconds);
  const two = (n) => String(n).padStart(2, '0');
  return `${DAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ` +
    `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Seconds as their two largest units: "2 days 3 h", "5 min 20 s", "0 s".
export function duration(seconds) {
  let left = Number(seconds);
  if (!/^\d+$/.test(seconds)) return String(seconds);
  const parts = [];
  for (const [size, unit] of [[86400, ' day'], [3600, ' h'], [60, ' min'], [1, ' s']]) {
    const n = Math.floor(left / size);
    left -= n * size;
    if (n && parts.length < 2) parts.push(n + unit + (unit === ' day' && n > 1 ? 's' : ''));
    else if (parts.length) break;
  }
  return parts.join(' ') || '0 s';
}

const nickOf = (mask) => mask.split('!')[0];

// A WHOIS reply's parameters (after our nick) in words; null drops it.
const WHOIS = {
  311: ([nick, user, host, , real]) =>
    `${nick} is ${nick}!${user}@${host}` + (real ? `, real name: ${real}` : ''),
  314: ([nick, user, host, , real]) =>
    `${nick} was ${nick}!${user}@${host}` + (real ? `, real name: ${real}` : ''),
  319: ([nick, chans = '']) => `${nick} is on ${chans.trim().split(/\s+/).join(', ')}`,
  312: ([nick, server, info]) => `${nick} is connected to ${server}` + (info ? ` (${info})` : ''),
  330: ([nick, account]) => `${nick} is logged in as ${account}`,
  301: ([nick, text]) => `${nick} is away: ${text}`,
  317: ([nick, idle, signon]) => `${nick} has been idle for ${duration(idle)}` +
    (/^\d+$/.test(signon ?? '') ? `, signed on ${longDate(signon)}` : ''),
  318: () => null,
  369: () => null,
};
// The rest of a WHOIS: "bob" and the server's own words ("is an IRC
// operator", "is using a secure connection").
const WHOIS_MORE = new Set(['276', '307', '310', '313', '320', '335', '338', '378', '379', '671']);

// A channel's answers, in words, without its name.
const CHANNEL = {
  324: ([, ...modes]) => `Modes: ${modes.join(' ')}`,
  329: ([, time]) => `Created on ${longDate(time)}`,
  331: () => 'No topic is set',
  332: ([, topic]) => `Topic: ${topic}`,
  333: ([, setter, time]) => `Topic set by ${nickOf(setter ?? '')}` +
    (time ? ` on ${longDate(time)}` : ''),
  341: ([, nick]) => `Invited ${nick}`,
  367: ([, mask, setter, time]) => `Banned: ${mask}` + (setter ? ` by ${nickOf(setter)}` : '') +
    (time ? ` on ${longDate(time)}` : ''),
  368: () => 'End of the ban list',
};
// Where each goes first: the buffer the command was typed in, or the
// channel's own.
const CHANNEL_ASKED = { 324: 'mode', 329: 'mode', 367: 'mode', 368: 'mode', 341: 'invite' };

// Whether the state need not handle msg, a message that is no numeric: it
// was shown here (a CTCP answer).
export function answer(net, msg, entry) {
  const m = memory(net);
  if (msg.nick && msg.host) m.hosts.set(net.fold(msg.nick), msg.host);
  return msg.command === 'NOTICE' && ctcpReply(net, m, msg, entry);
}

// Whether the state need not handle a numeric: it was shown or kept here.
export function answerNumeric(net, msg, entry) {
  return numeric(net, memory(net), msg, entry);
}

// b when it is a buffer in the list, and not the server's; else null.
function open(b) {
  return b && !b.hidden && b.kind !== 'server' ? b : null;
}

function asked(net, m, what, name = '') {
  return open(net.buffers.get(m.asked.get(what + ' ' + net.fold(name))));
}

function named(net, name) {
  return name ? open(net.get(name)) : null;
}

function numeric(net, m, msg, entry) {
  const cmd = msg.command;
  const args = msg.params.slice(1);
  const show = (b, text, nick = '', kind = 'reply') => {
    net.add(b || net.server, entry(kind, nick, text, { fromServer: true }));
    return true;
  };
  if (cmd === '001') {
    // A new connection: what was asked on the last one is not answered.
    m.asked.clear();
    m.last = null;
    return false;
  }
  if (cmd in WHOIS || WHOIS_MORE.has(cmd)) {
    const nick = args[0] ?? '';
    if (cmd === '311' || cmd === '314') m.hosts.set(net.fold(nick), args[2] ?? '');
    const text = WHOIS[cmd] ? WHOIS[cmd](args) : `${nick} ${args.slice(1).join(' ')}`;
    if (text === null) return true;
    // RPL_AWAY also answers a message to someone away: it goes with it.
    const b = asked(net, m, 'whois', nick) ?? (cmd === '301' ? named(net, nick) : null);
    return show(b, text, nick);
  }
  if (cmd in CHANNEL) {
    // RPL_INVITING names the nick and the channel, in either order.
    const swap = cmd === '341' && !net.isChannel(args[0] ?? '');
    const [chan, nick] = swap ? [args[1] ?? '', args[0]] : [args[0] ?? '', args[1]];
    // The state keeps the topic of a channel it has a buffer of.
    if (cmd === '332' && net.isChannel(chan) && net.get(chan)) return false;
    const own = named(net, chan);
    // A topic shows in its channel; the rest where it was asked for.
    const b = CHANNEL_ASKED[cmd]
      ? asked(net, m, CHANNEL_ASKED[cmd], cmd === '341' ? nick : chan) ?? own
      : own ?? asked(net, m, 'topic', chan);
    const text = CHANNEL[cmd](swap ? [chan, nick, ...args.slice(2)] : args);
    return show(b, b && b === own ? text : `${chan}: ${text}`);
  }
  switch (cmd) {
    case '221':
      return show(asked(net, m, 'mode', net.me), `Your modes: ${args.join(' ')}`);
    case '305':
    case '306':
      return show(asked(net, m, 'away'), args[args.length - 1] ?? '');
    case '353':
      return names(net, m, args);
    case '366':
      return endOfNames(net, m, args[0] ?? '', show);
    case '321':
      m.list = { rows: [], done: false, version: m.list.version + 1 };
      return true;
    case '322':
      m.list.rows.push({ name: args[0] ?? '', users: Number(args[1]) || 0, topic: args[2] ?? '' });
      m.list.version++;
      return true;
    case '323':
      m.list.done = true;
      m.list.version++;
      return true;
  }
  if (cmd >= '400' && cmd < '600') return error(net, m, args, show);
  return false;
}

// An error shows in the buffer of the channel or nick it names, else where
// the last line was typed.
function error(net, m, args, show) {
  const targets = args.slice(0, -1).filter(Boolean);
  const text = args[args.length - 1] ?? '';
  const buffers = targets.map((t) => named(net, t)).filter(Boolean);
  const b = buffers.find((x) => x.kind === 'channel') ?? buffers[0] ??
    open(net.buffers.get(m.last));
  return show(b, targets.length ? `${targets.join(' ')}: ${text}` : text, '', 'error');
}

// Names that /names asked for are collected here and shown at their end;
// the state keeps a joined channel's nick list from them as ever.
function names(net, m, args) {
  const chan = args.length >= 3 ? args[1] : args[0];
  const key = 'names ' + net.fold(chan ?? '');
  if (!m.asked.has(key)) return false;
  const list = m.names.get(key) ?? [];
  list.push(...(args[args.length - 1] ?? '').split(' ').filter(Boolean));
  m.names.set(key, list);
  return net.get(chan)?.kind !== 'channel';
}

function endOfNames(net, m, chan, show) {
  const key = 'names ' + net.fold(chan);
  if (!m.asked.has(key)) return false;
  const list = m.names.get(key) ?? [];
  const b = asked(net, m, 'names', chan);
  m.asked.delete(key);
  m.names.delete(key);
  show(b, `Names in ${chan} (${list.length}): ${list.join(' ')}`);
  return !net.get(chan)?.names;
}

// A CTCP answer (a NOTICE), in words, where it was asked.
function ctcpReply(net, m, msg, entry) {
  const ctcp = parseCTCP(msg.params[1] ?? '');
  if (!ctcp || ctcp.command === 'ACTION' || net.isMe(msg.nick)) return false;
  const { nick } = msg;
  const { command, args } = ctcp;
  let text = `${nick} answered ${command}` + (args ? `: ${args}` : '');
  if (command === 'VERSION') text = `${nick} runs ${args}`;
  else if (command === 'TIME') text = `${nick}'s time is ${args}`;
  else if (command === 'PING') {
    // Only a live answer can be timed: the log's times are in seconds.
    const ms = Date.now() - Number(args);
    text = `${nick} answered the ping` +
      (!net.replaying && /^\d+$/.test(args) && ms >= 0 ? ` in ${(ms / 1000).toFixed(2)} s` : '');
  }
  const b = asked(net, m, 'ctcp', nick) ?? named(net, nick);
  net.add(b || net.server, entry('ctcp', nick, text, { fromServer: true }));
  return true;
}
