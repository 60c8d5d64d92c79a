// What is said: messages, notices, actions, CTCP and invitations, from
// others and our own, with the server's echo of ours told apart from the
// copy the connection process logged.

import { isServerSource, parseCTCP } from '../protocol/irc.js';
import { highlights } from './mentions.js';

// Own messages shown from the process's copy, kept until the server echoes
// them; a few, since a long message goes as several lines.
const MAX_COPIES = 16;

// By command; the core has checked that each has the parameters it reads.
export const MESSAGES = {
  PRIVMSG: (net, msg, entry) => privmsg(net, msg, entry),
  NOTICE: (net, msg, entry) => privmsg(net, msg, entry),
  INVITE(net, { nick, params: p }, entry) {
    net.add(net.server, entry('invite', nick, `${nick} invites you to ${p[1] || ''}`, { hl: true }));
  },
};

// A line the connection process sent. Messages show as our own; for the
// rest the server's answer is the event, and a raw line the user typed
// shows, dimmed, in the server buffer.
export function sent(net, msg, entry, line) {
  const { command: cmd, params: p } = msg;
  if (cmd === 'PRIVMSG' || cmd === 'NOTICE') {
    if (p.length < 2) return;
    const to = p[0];
    if (cmd === 'NOTICE' && (to === '*' || to.toUpperCase() === 'AUTH' || net.isMe(to))) {
      // What servers send before and during registration.
      net.add(net.server, entry('notice', '', p[1], { fromServer: true }));
    } else if (!net.echo) {
      privmsg(net, msg, entry, true);
    }
    return;
  }
  if (cmd === 'USER') newConnection(net);
  if (net.quotes.delete(line)) net.add(net.server, entry('sent', net.me, line, { self: true }));
}

// Registration starts again: echo-message is what it negotiates.
export function newConnection(net) {
  net.echo = net.acked = false;
  net.copies.length = 0;
}

// own: the process's copy of a message it sent.
function privmsg(net, msg, entry, own = false) {
  const { command, params: p, source } = msg;
  const nick = own ? net.me : msg.nick;
  const to = p[0] || '';
  const body = p[1] || '';
  const self = own || net.isMe(nick);
  const fromServer = !own && isServerSource(source);
  if (self && echoed(net, own, command + ' ' + net.fold(to) + ' :' + body)) return;
  const ctcp = parseCTCP(body);
  const notice = command === 'NOTICE';
  if (ctcp && ctcp.command !== 'ACTION') {
    const what = self ? (notice ? `CTCP reply to ${to}: ` : `CTCP to ${to}: `)
      : notice ? `CTCP reply from ${nick}: ` : `CTCP from ${nick}: `;
    net.add(net.server, entry('ctcp', nick, what + ctcp.command + (ctcp.args ? ' ' + ctcp.args : ''),
      { self }));
    return;
  }
  const kind = ctcp ? 'action' : notice ? 'notice' : 'msg';
  const text = ctcp ? ctcp.args : body;
  const chan = channelTarget(net, to);
  let b;
  if (fromServer || to === '*' || (!chan && notice && !self && !net.get(nick))) {
    b = net.server;
  } else if (chan) {
    b = net.channel(chan);
  } else {
    b = net.query(self ? to : nick);
  }
  const hl = !self && !fromServer && (chan ? highlights(net, text) : true);
  net.add(b, entry(kind, nick, text, { self, hl, fromServer }));
}

// Whether an own message is already shown. The server's echo of one tells
// that echo-message is on even where the log holds no acknowledgement
// (it began after the registration): the copy shown before it stands for
// it, and later copies are left out.
function echoed(net, own, what) {
  if (own) {
    net.copies.push(what);
    if (net.copies.length > MAX_COPIES) net.copies.shift();
    return false;
  }
  net.echo = true;
  const i = net.copies.indexOf(what);
  if (i < 0) return false;
  net.copies.splice(0, i + 1);
  return true;
}

// A channel name, also behind a STATUSMSG prefix ("@#chan"); or ''.
function channelTarget(net, to) {
  if (net.isChannel(to)) return to;
  let i = 0;
  while (i < to.length && net.statusmsg.includes(to[i])) i++;
  const name = to.slice(i);
  return net.isChannel(name) ? name : '';
}
