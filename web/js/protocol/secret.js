// Whether an IRC line carries a password by the rule the log follows
// (deploy/CONNECTION.md, "No secret in the log"): the log keeps such a
// line with the secret replaced, and the page keeps it nowhere but in
// memory.

import { parseMessage } from './irc.js';

// Services commands whose words after them are a secret; SET only as SET
// PASSWORD.
const SECRET_WORDS = new Set(['IDENTIFY', 'ID', 'REGISTER', 'GHOST', 'RECOVER', 'REGAIN', 'RELEASE',
  'LOGIN', 'AUTH', 'AUTHCOOKIE', 'CHALLENGEAUTH', 'VERIFY', 'CONFIRM', 'RESETPASS', 'SETPASS']);
// Services as a message's target (NickServ, ChanServ, Q, X, any …Serv), and
// as a command of their own.
const TARGET = /^(?:q|x|\S*serv)$/i;
const COMMAND = /^(?:ns|cs|q|x|\S*serv)$/i;
// A SASL mechanism's name, and the payloads that hold nothing.
const MECHANISM = /^(?:[A-Z0-9_-]{1,20}|\+|\*)$/;

export function holdsSecret(line) {
  const msg = parseMessage(line);
  if (!msg) return false;
  const { command, params: p } = msg;
  switch (command) {
    case 'PASS': return p.length > 0;
    case 'OPER': return p.length > 1;
    case 'AUTHENTICATE': return p.length > 0 && !MECHANISM.test(p[0]);
    case 'IDENTIFY':
    case 'LOGIN': return p.length > 0;
    case 'PRIVMSG':
    case 'NOTICE':
      return (p[0] ?? '').split(',').some((to) => TARGET.test(to.split('@')[0])) &&
        secretText(p[1] ?? '');
  }
  return COMMAND.test(command) && secretText(p.join(' '));
}

// A services command with words after it, in any case and spacing, with or
// without a colon or CTCP wrapping before it.
function secretText(text) {
  const words = text.replace(/^[\s:\x01]+/, '').replace(/\x01$/, '').split(/\s+/).filter(Boolean);
  const first = (words[0] ?? '').toUpperCase();
  const skip = first === 'SET' && (words[1] ?? '').toUpperCase() === 'PASSWORD' ? 2
    : SECRET_WORDS.has(first) ? 1 : 0;
  return skip > 0 && words.length > skip;
}
