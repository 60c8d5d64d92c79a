// The IRC side of a log line. A log line is "YYYY-MM-DD HH:MM:SS text",
// where text is a raw IRC line as the server sent it, or a note of the
// connection process. Nothing here throws on garbage: what cannot be read
// comes back as null or as plain text.

// "dddd-dd-dd dd:dd:dd ": checked by character codes, as this runs for
// every line of a log that may hold a million.
const SHAPE = '0000-00-00 00:00:00 ';

export function hasStamp(raw) {
  return stampAt(raw, 0);
}

// The stamp's separators at index at of s: enough to tell a line from the
// rest of one that a carriage return broke, at a third of the cost.
export function looksStamped(s, at) {
  return s.charCodeAt(at + 19) === 32 && s.charCodeAt(at + 4) === 45 &&
    s.charCodeAt(at + 13) === 58 && s.charCodeAt(at + 10) === 32 &&
    s.charCodeAt(at + 7) === 45 && s.charCodeAt(at + 16) === 58;
}

// Whether s has a stamp at index at.
export function stampAt(s, at) {
  if (s.length - at < SHAPE.length) return false;
  for (let i = 0; i < SHAPE.length; i++) {
    const c = s.charCodeAt(at + i);
    if (SHAPE.charCodeAt(i) === 48 ? c < 48 || c > 57 : c !== SHAPE.charCodeAt(i)) return false;
  }
  return true;
}

export function parseLogLine(raw) {
  if (!hasStamp(raw)) return { date: '', time: '', text: raw };
  return { date: raw.slice(0, 10), time: raw.slice(11, 19), text: raw.slice(SHAPE.length) };
}

function skipSpaces(s, i) {
  while (s.charCodeAt(i) === 32) i++;
  return i;
}

const TAG_ESCAPES = { ':': ';', s: ' ', r: '\r', n: '\n', '\\': '\\' };

function parseTags(s) {
  const tags = {};
  for (const item of s.split(';')) {
    if (!item) continue;
    const eq = item.indexOf('=');
    const key = eq < 0 ? item : item.slice(0, eq);
    const value = eq < 0 ? '' : item.slice(eq + 1);
    tags[key] = value.replace(/\\(.?)/g, (_, c) => TAG_ESCAPES[c] ?? c);
  }
  return tags;
}

const COMMAND = /^(?:[A-Za-z]+|\d{3})$/;

// "[@tags] [:source] COMMAND params..." into its parts; a parameter that
// begins with a colon takes the rest of the line. Runs of spaces count as
// one, as servers in the wild send them.
export function parseMessage(text) {
  let i = skipSpaces(text, 0);
  let tags = null;
  if (text[i] === '@') {
    const sp = text.indexOf(' ', i);
    if (sp < 0) return null;
    tags = parseTags(text.slice(i + 1, sp));
    i = skipSpaces(text, sp);
  }
  let source = '';
  if (text[i] === ':') {
    const sp = text.indexOf(' ', i);
    if (sp < 0) return null;
    source = text.slice(i + 1, sp);
    i = skipSpaces(text, sp);
  }
  let sp = text.indexOf(' ', i);
  const command = (sp < 0 ? text.slice(i) : text.slice(i, sp)).toUpperCase();
  if (!COMMAND.test(command)) return null;
  const params = [];
  while (sp >= 0) {
    i = skipSpaces(text, sp);
    if (i >= text.length) break;
    if (text[i] === ':') {
      params.push(text.slice(i + 1));
      break;
    }
    sp = text.indexOf(' ', i);
    params.push(sp < 0 ? text.slice(i) : text.slice(i, sp));
  }
  const { nick, user, host } = splitSource(source);
  return { tags, source, nick, user, host, command, params };
}

export function splitSource(source) {
  const bang = source.indexOf('!');
  const at = source.indexOf('@');
  const end = bang >= 0 ? bang : at >= 0 ? at : source.length;
  return {
    nick: source.slice(0, end),
    user: bang >= 0 ? source.slice(bang + 1, at > bang ? at : source.length) : '',
    host: at >= 0 ? source.slice(at + 1) : '',
  };
}

// A source with no user part and a dot in it is a server: nicks cannot
// hold dots.
export function isServerSource(source) {
  return source === '' || (!source.includes('!') && !source.includes('@') && source.includes('.'));
}

// "\x01ACTION waves\x01" into { command: 'ACTION', args: 'waves' }; the
// closing \x01 is often missing in the wild.
export function parseCTCP(text) {
  if (text.charCodeAt(0) !== 1) return null;
  const body = text.endsWith('\x01') && text.length > 1 ? text.slice(1, -1) : text.slice(1);
  const sp = body.indexOf(' ');
  return {
    command: (sp < 0 ? body : body.slice(0, sp)).toUpperCase(),
    args: sp < 0 ? '' : body.slice(sp + 1),
  };
}

// Nicks and channels compare by the server's CASEMAPPING: rfc1459 (the
// default) also folds []\~ onto {}|^.
const RFC1459 = /[[\]\\~]/g;
const STRICT = /[[\]\\]/g;
const FOLD = { '[': '{', ']': '}', '\\': '|', '~': '^' };

const SPECIAL = /[[\]\\~]/;

export function casefold(s, mapping = 'rfc1459') {
  const lower = s.toLowerCase();
  if (mapping === 'ascii' || !SPECIAL.test(lower)) return lower;
  return lower.replace(mapping === 'strict-rfc1459' ? STRICT : RFC1459, (c) => FOLD[c]);
}

// Whether text names the nick as a word, between characters that a nick
// cannot hold.
export function mentions(text, nick, mapping) {
  return !!nick && mentionPattern(nick, mapping).test(text);
}

// A pattern that finds the nick as a word in any case: built once per nick,
// since every message of a busy log is tested against it.
const PAIRS = { '[': '[[{]', '{': '[[{]', ']': '[\\]}]', '}': '[\\]}]', '\\': '[\\\\|]',
  '|': '[\\\\|]', '~': '[~^]', '^': '[~^]' };
let cached = { key: '', re: null };

export function mentionPattern(nick, mapping = 'rfc1459') {
  const key = mapping + ' ' + nick;
  if (cached.key === key) return cached.re;
  const folds = mapping === 'ascii' ? {} : { ...PAIRS };
  if (mapping === 'strict-rfc1459') {
    delete folds['~'];
    delete folds['^'];
  }
  const body = [...nick].map((c) => folds[c] || c.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&')).join('');
  const edge = '[A-Za-z0-9\\[\\]\\\\`_^{|}-]';
  cached = { key, re: new RegExp(`(?<!${edge})${body}(?!${edge})`, 'i') };
  return cached.re;
}
