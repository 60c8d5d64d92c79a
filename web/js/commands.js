// What a typed line means: the IRC lines it sends, and what the page does
// besides (open, select or close a buffer, show help). Nothing here sends.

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
  ['quote', 'RAW LINE', 'send a raw IRC line (also /raw)'],
  ['raw', 'RAW LINE', 'send a raw IRC line'],
  ['close', '', 'close this buffer (leaving its channel)'],
  ['help', '', 'list the commands'],
];

const NAMES = COMMANDS.map(([name]) => name);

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

// text: the typed line. buffer: { name, kind, joined } of the open buffer,
// kind being 'server', 'channel' or 'query'. Returns { error } or
// { lines, open, close, help }.
export function mapInput(text, buffer, chantypes = '#&') {
  if (/[\r\n\0]/.test(text)) return { error: 'A line cannot hold a line break' };
  if (text.trim() === '') return { error: 'Nothing to send' };
  const here = buffer && buffer.kind !== 'server' ? buffer.name : '';
  const channelHere = buffer && buffer.kind === 'channel' ? buffer.name : '';
  const noTarget = { error: 'This is the server buffer: open a channel or a query, or use /msg' };
  if (!text.startsWith('/') || text.startsWith('//')) {
    if (!here) return noTarget;
    return { lines: say('PRIVMSG', here, text.startsWith('//') ? text.slice(1) : text) };
  }
  const [word, rest] = firstWord(text.slice(1));
  const name = word.toLowerCase();
  const usage = () => {
    const [, args] = COMMANDS.find(([n]) => n === name);
    return { error: `Usage: /${name} ${args}` };
  };
  const channelArg = (s) => {
    const [first, more] = firstWord(s);
    return isChannelName(first, chantypes) ? [first, more] : [channelHere, s.trim()];
  };
  switch (name) {
    case 'join': {
      const [chans, key] = firstWord(rest);
      if (!chans) return usage();
      const list = chans.split(',').filter(Boolean)
        .map((c) => (isChannelName(c, chantypes) ? c : '#' + c));
      return { lines: [`JOIN ${list.join(',')}${key ? ' ' + key : ''}`], open: list[0] };
    }
    case 'part': {
      const [chan, reason] = channelArg(rest);
      if (!chan) return { error: 'Not in a channel: /part #channel' };
      return { lines: [`PART ${chan}${reason ? ' :' + reason : ''}`] };
    }
    case 'msg':
    case 'notice': {
      const [target, body] = firstWord(rest);
      if (!target || !body) return usage();
      return { lines: say(name === 'msg' ? 'PRIVMSG' : 'NOTICE', target, body) };
    }
    case 'query': {
      const [nick, body] = firstWord(rest);
      if (!nick) return usage();
      return { lines: body ? say('PRIVMSG', nick, body) : [], open: nick };
    }
    case 'me':
      if (!here) return noTarget;
      if (!rest) return usage();
      return { lines: say('PRIVMSG', here, rest, action) };
    case 'nick': {
      const [nick, extra] = firstWord(rest);
      if (!nick || extra) return usage();
      return { lines: [`NICK ${nick}`] };
    }
    case 'topic': {
      const [chan, topic] = channelArg(rest);
      if (!chan) return { error: 'Not in a channel: /topic #channel [text]' };
      return { lines: [topic ? `TOPIC ${chan} :${topic}` : `TOPIC ${chan}`] };
    }
    case 'quote':
    case 'raw':
      if (!rest) return usage();
      return { lines: [rest] };
    case 'close':
      if (!here) return { error: 'The server buffer stays open' };
      return { lines: channelHere && buffer.joined ? [`PART ${channelHere}`] : [], close: true };
    case 'help':
      return { lines: [], help: true };
  }
  return { error: `Unknown command /${word}. Known: ${NAMES.map((n) => '/' + n).join(' ')}` };
}
