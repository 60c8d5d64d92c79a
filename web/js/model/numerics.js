// The server's numeric replies: the welcome of a new connection, its
// settings, a channel's topic and nick list; the answers to what the user
// asked go to replies.js first, and what is left shows as it came.

import { disconnected, names } from './membership.js';
import { isupport } from './modes.js';
import { answerNumeric } from './replies.js';

export function numeric(net, msg, entry) {
  const { command: cmd, params: p } = msg;
  if (p[0] && p[0] !== '*') net.me = p[0];
  if (answerNumeric(net, msg, entry)) return;
  const kind = cmd >= '400' && cmd < '600' ? 'error' : 'server';
  const chan = net.isChannel(p[1] || '') ? net.get(p[1]) : null;
  switch (cmd) {
    case '001':
      net.welcomes++;
      disconnected(net);
      // A new connection echoes only what its registration acknowledged.
      net.echo = net.acked;
      net.acked = false;
      net.copies.length = 0;
      break;
    case '005':
      isupport(net, p.slice(1, -1));
      break;
    case '332':
      if (chan) {
        chan.topic = p[2] || '';
        net.add(chan, entry('topic', '', 'Topic: ' + chan.topic));
        return;
      }
      break;
    case '353': {
      const name = p.length >= 4 ? p[2] : p[1];
      const b = net.get(name || '');
      if (b && b.kind === 'channel') {
        names(net, b, p[p.length - 1] || '');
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
  net.add(chan || net.server, entry(kind, '', p.slice(1).join(' '), { fromServer: true }));
}
