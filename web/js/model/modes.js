// A channel's modes and topic, and the server's settings: the prefixes and
// channel modes of ISUPPORT, and the capabilities acknowledged.

import { rank } from './membership.js';

// By command; the core has checked that each has the parameters it reads.
export const MODES = {
  MODE(net, { nick, params }, entry) {
    const [target, modes = '', ...args] = params;
    const line = entry('mode', nick, `${nick} sets mode ${params.slice(1).join(' ')}`);
    if (!net.isChannel(target)) {
      net.add(net.server, line);
      return;
    }
    const b = net.channel(target);
    let adding = true;
    let next = 0;
    for (const c of modes) {
      if (c === '+' || c === '-') {
        adding = c === '+';
      } else if (net.prefix.includes(c)) {
        setPrefix(net, b, args[next++] || '', net.symbols[net.prefix.indexOf(c)], adding);
      } else if (net.chanmodes[0].includes(c) || net.chanmodes[1].includes(c) ||
                 (adding && net.chanmodes[2].includes(c))) {
        next++;
      }
    }
    net.add(b, line);
  },
  TOPIC(net, { nick, params: p }, entry) {
    const b = net.channel(p[0]);
    b.topic = p[1] || '';
    net.add(b, entry('topic', nick, `${nick} set the topic: ${b.topic}`));
  },
};

function setPrefix(net, b, nick, symbol, adding) {
  const who = b.nicks.get(net.fold(nick));
  if (!who) return;
  const has = new Set(who.modes);
  if (adding) has.add(symbol);
  else has.delete(symbol);
  who.modes = rank(net, [...has].join(''));
  b.nickVersion++;
}

// The parameters of a CAP line: echo-message acknowledged or taken back.
export function capabilities(net, p) {
  const sub = (p[1] || '').toUpperCase();
  if (sub !== 'ACK' && sub !== 'DEL') return;
  for (const token of (p[p.length - 1] || '').split(' ')) {
    if (token.replace(/^[-~=]/, '').toLowerCase() !== 'echo-message') continue;
    net.echo = net.acked = sub === 'ACK' && token[0] !== '-';
  }
}

// The tokens of an ISUPPORT (005) line.
export function isupport(net, tokens) {
  for (const token of tokens) {
    const [key, value = ''] = token.split('=');
    switch (key.toUpperCase()) {
      case 'PREFIX': {
        const m = /^\(([^)]*)\)(.*)$/.exec(value);
        net.prefix = m ? m[1] : '';
        net.symbols = m ? m[2] : '';
        break;
      }
      case 'CHANTYPES':
        net.chantypes = value;
        break;
      case 'CASEMAPPING':
        net.casemapping = value.toLowerCase();
        break;
      case 'CHANMODES': {
        const groups = value.split(',');
        net.chanmodes = [0, 1, 2, 3].map((i) => groups[i] || '');
        break;
      }
      case 'STATUSMSG':
        net.statusmsg = value;
        break;
    }
  }
}
