// The IRC side of a log line. A log line is "YYYY-MM-DD HH:MM:SS text",
// where text is a raw IRC line as the server sent it, or a note of the
// connection process. Nothing here throws on garbage: what cannot be read
// comes back as null or as plain text.

const STAMP = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d) /;

export function hasStamp(raw) {
  return STAMP.test(raw);
}

export function parseLogLine(raw) {
  const m = STAMP.exec(raw);
  if (!m) return { date: '', time: '', text: raw };
  return { date: m[1], time: m[2], text: raw.slice(m[0].length) };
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

export function casefold(s, mapping = 'rfc1459') {
  const lower = s.toLowerCase();
  if (mapping === 'ascii') return lower;
  return lower.replace(mapping === 'strict-rfc1459' ? STRICT : RFC1459, (c) => FOLD[c]);
}

// Characters a nick may hold; a nick mentioned in text stands between
// characters that are not among them.
const NICKCHAR = /[A-Za-z0-9[\]\\`_^{|}-]/;

export function mentions(text, nick, mapping) {
  if (!nick) return false;
  const hay = casefold(text, mapping);
  const needle = casefold(nick, mapping);
  for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + 1)) {
    const before = i > 0 ? hay[i - 1] : ' ';
    const after = i + needle.length < hay.length ? hay[i + needle.length] : ' ';
    if (!NICKCHAR.test(before) && !NICKCHAR.test(after)) return true;
  }
  return false;
}
