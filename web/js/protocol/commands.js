// What a typed line means: the IRC lines it sends, and what the page does
// besides (open, select, clear or close a buffer, show help, the channel
// list, the ignore list, the switcher). Nothing here sends.

import { splitMessage } from './split.js';

export const COMMANDS = [
  ['join', '#channel[,#other] [key]', 'join channels'],
  ['part', '[#channel] [reason]', 'leave this or another channel'],
  ['msg', 'nick|#channel text', 'send a message without opening a buffer'],
  ['query', 'nick [text]', 'open a private conversation'],
  ['me', 'action', 'send an action'],
  ['notice', 'nick|#channel text', 'send a notice'],
  ['nick', 'newnick', 'change your nick'],
  ['topic', '[#channel] [text]', 'show or set the topic'],
  ['whois', 'nick', 'who is behind a nick: host, real name, channels, idle time'],
  ['away', '[text]', 'mark yourself away (/back returns)'],
  ['back', '', 'no longer away'],
  ['invite', 'nick [#channel]', 'invite someone to this or another channel'],
  ['kick', '[#channel] nick [reason]', 'put someone out of the channel'],
  ['ban', '[#channel] nick|mask', 'ban from the channel, by host when it is known'],
  ['unban', '[#channel] nick|mask', 'lift a ban'],
  ['op', 'nick [nick…]', 'make channel operators'],
  ['deop', 'nick [nick…]', 'take operator status away'],
  ['voice', 'nick [nick…]', 'give voice'],
  ['devoice', 'nick [nick…]', 'take voice away'],
  ['mode', '[#channel|nick] [modes [arguments]]', 'show or change modes'],
  ['ctcp', 'nick VERSION|PING|TIME', 'ask another client'],
  ['names', '[#channel]', 'who is in a channel'],
  ['list', '[filter]', 'the channels of the network, in a table'],
  ['clear', '', 'empty this view (the log keeps everything)'],
  ['ignore', 'nick|mask', 'hide someone\'s messages on this network'],
  ['unignore', 'nick|mask', 'show them again'],
  ['ignorelist', '', 'who is ignored on this network'],
  ['quote', 'RAW LINE', 'send a raw IRC line (also /raw)'],
  ['raw', 'RAW LINE', 'send a raw IRC line'],
  ['close', '', 'close this buffer (leaving its channel)'],
  ['jump', '[name]', 'find a buffer of any network by its name (also Alt+J)'],
  ['help', '', 'list the commands'],
];

// Mode changes per line when the server does not say (its MODES token).
const MODES_PER_LINE = 3;

export function helpText() {
  return COMMANDS.filter(([name]) => name !== 'raw')
    .map(([name, usage, what]) => `/${name}${usage ? ' ' + usage : ''}: ${what}`).join('\n');
}

export function isChannelName(name, chantypes = '#&') {
  return name !== '' && chantypes.includes(name[0]);
}

function say(command, target, text, wrap = (t) => t) {
  return splitMessage(text).map((piece) => `${command} ${target} :${wrap(piece)}`);
}

function firstWord(s) {
  const m = /^(\S+)\s*(.*)$/s.exec(s.trim());
  return m ? [m[1], m[2]] : ['', ''];
}

const action = (t) => `\x01ACTION ${t}\x01`;

// A nick alone stands for whoever uses it; nick!user and user@host are
// completed with wildcards.
export function maskOf(arg) {
  if (arg.includes('!')) return arg.includes('@') ? arg : arg + '@*';
  if (arg.includes('@')) return '*!' + arg;
  return arg + '!*@*';
}

// A ban on the host when it is known (a new nick does not lift it), else
// on the nick; a mask is taken as it is.
export function banMask(arg, host = '') {
  if (/[!@*?]/.test(arg)) return arg;
  return host ? `*!*@${host}` : `${arg}!*@*`;
}

// What each command maps to, given c: the rest of the line after the
// command (rest), its name, the network's chantypes, me, hostOf(nick) and
// now, the open buffer (buffer; here, channelHere: its name where it is a
// conversation or a channel, else ''), usage() and notInChannel (its
// errors), and channelArg(s): [#channel, what follows] of a text that may
// begin with one, else the open channel.
const RUN = {
  join({ rest, chantypes, usage }) {
    const [chans, key] = firstWord(rest);
    if (!chans) return usage();
    const list = chans.split(',').filter(Boolean)
      .map((c) => (isChannelName(c, chantypes) ? c : '#' + c));
    return { lines: [`JOIN ${list.join(',')}${key ? ' ' + key : ''}`], open: list[0] };
  },
  part({ rest, channelArg }) {
    const [chan, reason] = channelArg(rest);
    if (!chan) return { error: 'Not in a channel: /part #channel' };
    return { lines: [`PART ${chan}${reason ? ' :' + reason : ''}`] };
  },
  msg: (c) => message(c, 'PRIVMSG'),
  notice: (c) => message(c, 'NOTICE'),
  query({ rest, usage }) {
    const [nick, body] = firstWord(rest);
    if (!nick) return usage();
    return { lines: body ? say('PRIVMSG', nick, body) : [], open: nick };
  },
  me({ rest, here, usage }) {
    if (!here) return NO_TARGET;
    if (!rest) return usage();
    return { lines: say('PRIVMSG', here, rest, action) };
  },
  nick({ rest, usage }) {
    const [nick, extra] = firstWord(rest);
    if (!nick || extra) return usage();
    return { lines: [`NICK ${nick}`] };
  },
  topic({ rest, channelArg }) {
    const [chan, topic] = channelArg(rest);
    if (!chan) return { error: 'Not in a channel: /topic #channel [text]' };
    return { lines: [topic ? `TOPIC ${chan} :${topic}` : `TOPIC ${chan}`] };
  },
  whois({ rest, usage }) {
    const [nick, extra] = firstWord(rest);
    if (!nick || extra) return usage();
    // Named twice, the nick's own server answers, with the idle time.
    return { lines: [`WHOIS ${nick} ${nick}`] };
  },
  away: ({ rest }) => ({ lines: [`AWAY :${rest || 'Away'}`] }),
  back: () => ({ lines: ['AWAY'] }),
  invite({ rest, chantypes, channelHere, usage, notInChannel }) {
    const [nick, more] = firstWord(rest);
    const [chan, extra] = firstWord(more);
    if (!nick || extra || (chan && !isChannelName(chan, chantypes))) return usage();
    if (!(chan || channelHere)) return notInChannel;
    return { lines: [`INVITE ${nick} ${chan || channelHere}`] };
  },
  kick({ rest, channelArg, usage, notInChannel }) {
    const [chan, more] = channelArg(rest);
    const [nick, reason] = firstWord(more);
    if (!chan) return notInChannel;
    if (!nick) return usage();
    return { lines: [`KICK ${chan} ${nick}${reason ? ' :' + reason : ''}`] };
  },
  ban: (c) => ban(c, '+'),
  unban: (c) => ban(c, '-'),
  op: (c) => status(c, '+', 'o'),
  deop: (c) => status(c, '-', 'o'),
  voice: (c) => status(c, '+', 'v'),
  devoice: (c) => status(c, '-', 'v'),
  mode({ rest, channelHere, me, usage }) {
    const [first, more] = firstWord(rest);
    const named = first && !/^[+-]/.test(first);
    const target = named ? first : channelHere || me;
    const modes = named ? more : rest.trim();
    if (!target) return usage();
    return { lines: [modes ? `MODE ${target} ${modes}` : `MODE ${target}`] };
  },
  ctcp({ rest, now, usage }) {
    const [nick, more] = firstWord(rest);
    const [what, args] = firstWord(more);
    if (!nick || !what) return usage();
    const command = what.toUpperCase();
    // The answer to a PING carries back the time it was asked at.
    const body = args || (command === 'PING' ? String(now) : '');
    return { lines: [`PRIVMSG ${nick} :\x01${command}${body ? ' ' + body : ''}\x01`] };
  },
  names({ rest, channelArg, usage, notInChannel }) {
    const [chan, extra] = channelArg(rest);
    if (!chan) return notInChannel;
    if (extra) return usage();
    return { lines: [`NAMES ${chan}`] };
  },
  list: ({ rest }) => ({ lines: [rest ? `LIST ${rest}` : 'LIST'], list: true }),
  clear: () => ({ lines: [], clear: true }),
  ignore: ignoring,
  unignore: ignoring,
  ignorelist: () => ({ lines: [], ignorelist: true }),
  quote: raw,
  raw,
  close({ here, channelHere, buffer }) {
    if (!here) return { error: 'The server buffer stays open' };
    return { lines: channelHere && buffer.joined ? [`PART ${channelHere}`] : [], close: true };
  },
  help: () => ({ lines: [], help: true }),
  jump: ({ rest }) => ({ lines: [], jump: rest }),
};

const NO_TARGET = { error: 'This is the server buffer: open a channel or a query, or use /msg' };

function message({ rest, usage }, command) {
  const [target, body] = firstWord(rest);
  if (!target || !body) return usage();
  return { lines: say(command, target, body) };
}

function ban({ rest, channelArg, hostOf, usage, notInChannel }, sign) {
  const [chan, more] = channelArg(rest);
  const [who, extra] = firstWord(more);
  if (!chan) return notInChannel;
  if (!who || extra) return usage();
  return { lines: [`MODE ${chan} ${sign}b ${banMask(who, hostOf(who))}`] };
}

// Operator status or voice, a few nicks a line.
function status({ rest, channelArg, usage, notInChannel }, sign, letter) {
  const [chan, more] = channelArg(rest);
  const nicks = more.split(/\s+/).filter(Boolean);
  if (!chan) return notInChannel;
  if (!nicks.length) return usage();
  const lines = [];
  for (let i = 0; i < nicks.length; i += MODES_PER_LINE) {
    const some = nicks.slice(i, i + MODES_PER_LINE);
    lines.push(`MODE ${chan} ${sign}${letter.repeat(some.length)} ${some.join(' ')}`);
  }
  return { lines };
}

function ignoring({ rest, name, usage }) {
  const [who, extra] = firstWord(rest);
  if (!who && name === 'ignore') return { lines: [], ignorelist: true };
  if (!who || extra) return usage();
  return { lines: [], [name]: maskOf(who) };
}

function raw({ rest, usage }) {
  if (!rest) return usage();
  return { lines: [rest] };
}

// text: the typed line. buffer: { name, kind, joined } of the open buffer,
// kind being 'server', 'channel' or 'query'. ctx: { chantypes, me,
// hostOf(nick), now } of the network. Returns { error } or { lines, open,
// close, clear, help, list, ignore, unignore, ignorelist, jump }.
export function mapInput(text, buffer, ctx = {}) {
  const { chantypes = '#&', me = '', hostOf = () => '', now = Date.now() } = ctx;
  if (/[\r\n\0]/.test(text)) return { error: 'A line cannot hold a line break' };
  if (text.trim() === '') return { error: 'Nothing to send' };
  const here = buffer && buffer.kind !== 'server' ? buffer.name : '';
  const channelHere = buffer && buffer.kind === 'channel' ? buffer.name : '';
  if (!text.startsWith('/') || text.startsWith('//')) {
    if (!here) return NO_TARGET;
    return { lines: say('PRIVMSG', here, text.startsWith('//') ? text.slice(1) : text) };
  }
  const [word, rest] = firstWord(text.slice(1));
  const name = word.toLowerCase();
  if (!Object.hasOwn(RUN, name)) {
    return { error: `Unknown command /${word}: /help lists the commands, /quote sends a raw line` };
  }
  return RUN[name]({
    rest, name, chantypes, me, hostOf, now, buffer, here, channelHere,
    usage: () => ({ error: `Usage: /${name} ${COMMANDS.find(([n]) => n === name)[1]}` }),
    notInChannel: { error: `Not in a channel: /${name} #channel …` },
    channelArg(s) {
      const [first, more] = firstWord(s);
      return isChannelName(first, chantypes) ? [first, more] : [channelHere, s.trim()];
    },
  });
}
