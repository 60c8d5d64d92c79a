// IRC formatting into styled runs, and the runs into DOM nodes. Text only
// ever becomes a text node: no markup is parsed from it.

// Colours 0-15 as most clients show them, then the extended 16-98.
const PALETTE = [
  'ffffff', '000000', '00007f', '009300', 'ff0000', '7f0000', '9c009c', 'fc7f00',
  'ffff00', '00fc00', '009393', '00ffff', '0000fc', 'ff00ff', '7f7f7f', 'd2d2d2',
  '470000', '472100', '474700', '324700', '004700', '00472c', '004747', '002747',
  '000047', '2e0047', '470047', '47002a', '740000', '743a00', '747400', '517400',
  '007400', '007449', '007474', '004074', '000074', '4b0074', '740074', '740045',
  'b50000', 'b56300', 'b5b500', '7db500', '00b500', '00b571', '00b5b5', '0063b5',
  '0000b5', '7500b5', 'b500b5', 'b5006b', 'ff0000', 'ff8c00', 'ffff00', 'b2ff00',
  '00ff00', '00ffa0', '00ffff', '008cff', '0000ff', 'a500ff', 'ff00ff', 'ff0098',
  'ff5959', 'ffb459', 'ffff71', 'cfff60', '6fff6f', '65ffc9', '6dffff', '59b4ff',
  '5959ff', 'c459ff', 'ff66ff', 'ff59bc', 'ff9c9c', 'ffd39c', 'ffff9c', 'e2ff9c',
  '9cff9c', '9cffdb', '9cffff', '9cd3ff', '9c9cff', 'dc9cff', 'ff9cff', 'ff94d3',
  '000000', '131313', '282828', '363636', '4d4d4d', '656565', '818181', '9f9f9f',
  'bcbcbc', 'e2e2e2', 'ffffff',
].map((hex) => '#' + hex);

const TOGGLES = { '\x02': 'bold', '\x1d': 'italic', '\x1f': 'underline', '\x1e': 'strike',
  '\x11': 'mono', '\x16': 'reverse' };
const CODES = /[\x02\x03\x04\x0f\x11\x16\x1d\x1e\x1f]/;
const DIGITS = /^(\d\d?)(?:,(\d\d?))?/;
const HEXES = /^([0-9a-fA-F]{6})(?:,([0-9a-fA-F]{6}))?/;

const plain = () => ({ bold: false, italic: false, underline: false, strike: false,
  mono: false, reverse: false, fg: null, bg: null });

// 99 is "the default colour"; anything else past the table is ignored too.
function paletteColour(n) {
  const i = Number(n);
  return i < PALETTE.length ? PALETTE[i] : null;
}

// Splits text into runs of one style each: [{ text, style }]. A colour code
// with no colour after it ends the colours; \x0f ends everything.
export function parseFormatting(text) {
  const runs = [];
  let style = plain();
  let start = 0;
  let i = 0;
  const flush = (end) => {
    if (end > start) runs.push({ text: text.slice(start, end), style });
  };
  while (i < text.length) {
    const c = text[i];
    if (!CODES.test(c)) {
      i++;
      continue;
    }
    flush(i);
    style = { ...style };
    i++;
    if (TOGGLES[c]) {
      style[TOGGLES[c]] = !style[TOGGLES[c]];
    } else if (c === '\x0f') {
      style = plain();
    } else {
      const m = (c === '\x03' ? DIGITS : HEXES).exec(text.slice(i, i + 13));
      const colour = c === '\x03' ? paletteColour : (hex) => '#' + hex.toLowerCase();
      if (!m) {
        style.fg = style.bg = null;
      } else {
        style.fg = colour(m[1]);
        if (m[2] !== undefined) style.bg = colour(m[2]);
        i += m[0].length;
      }
    }
    start = i;
  }
  flush(i);
  return runs;
}

export const hasFormatting = (text) => CODES.test(text);

export function stripFormatting(text) {
  return parseFormatting(text).map((r) => r.text).join('');
}

// http(s) URLs, and www. names as https; trailing punctuation that usually
// closes the sentence stays out, and a closing bracket only belongs when the
// URL opened one.
const URL_RE = /\bhttps?:\/\/[^\s<>"\x00-\x1f]+|(?<![\w.@/-])www\.[^\s<>"\x00-\x1f]+/gi;

export function findLinks(text) {
  const links = [];
  for (const m of text.matchAll(URL_RE)) {
    let url = m[0];
    for (;;) {
      const last = url[url.length - 1];
      if (/[.,;:!?'*]/.test(last)) url = url.slice(0, -1);
      else if (last === ')' && count(url, '(') < count(url, ')')) url = url.slice(0, -1);
      else if (last === ']' && count(url, '[') < count(url, ']')) url = url.slice(0, -1);
      else break;
    }
    const www = /^www\./i.test(url);
    if (www ? /^www\.[^.]+\.[^.]/i.test(url) : /^https?:\/\/./i.test(url)) {
      links.push({ start: m.index, end: m.index + url.length, url: www ? 'https://' + url : url });
    }
  }
  return links;
}

// An https link to a picture of a common type, by the name its path ends
// in.
const PICTURE = /\.(?:png|jpe?g|gif|webp|avif)$/i;

export function isPictureLink(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && PICTURE.test(u.pathname);
  } catch {
    return false;
  }
}

function count(s, c) {
  return s.split(c).length - 1;
}

// The same nick always gets the same of the 16 nick colours.
export function nickColour(nick) {
  let h = 0;
  for (const ch of nick.toLowerCase()) h = (h * 31 + ch.codePointAt(0)) >>> 0;
  return h % 16;
}

// Explicit embeddings, overrides and isolates. A word that holds one is
// isolated on its own, so that it cannot turn the words around it.
const BIDI = /[\u202a-\u202e\u2066-\u2069]/;
const BIDI_WORD = /\S*[\u202a-\u202e\u2066-\u2069]\S*/g;

// text as [{ text, isolate }], isolate set for each word holding a control.
export function bidiPieces(text) {
  if (!BIDI.test(text)) return [{ text, isolate: false }];
  const pieces = [];
  let at = 0;
  for (const m of text.matchAll(BIDI_WORD)) {
    if (m.index > at) pieces.push({ text: text.slice(at, m.index), isolate: false });
    pieces.push({ text: m[0], isolate: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), isolate: false });
  return pieces;
}

function textNodes(doc, text) {
  return bidiPieces(text).map((p) => {
    if (!p.isolate) return doc.createTextNode(p.text);
    const bdi = doc.createElement('bdi');
    bdi.textContent = p.text;
    return bdi;
  });
}

// One run of one style, isolated from its neighbours unless it is alone
// (its container is isolated then). Styled spans are isolated by the style
// sheet, plain runs by a <bdi>.
function styledRun(doc, text, style, alone) {
  const nodes = textNodes(doc, text);
  const plainStyle = !style.bold && !style.italic && !style.underline && !style.strike &&
    !style.mono && !style.reverse && !style.fg && !style.bg;
  if (plainStyle && alone) return nodes;
  const span = doc.createElement(plainStyle ? 'bdi' : 'span');
  for (const key of Object.values(TOGGLES)) if (style[key]) span.classList.add('f-' + key);
  const [fg, bg] = style.reverse ? [style.bg, style.fg] : [style.fg, style.bg];
  // Set through the CSSOM, which the page's policy allows (unlike style
  // attributes).
  if (fg) span.style.color = fg;
  if (bg) span.style.backgroundColor = bg;
  span.append(...nodes);
  return [span];
}

function linkElement(doc, url) {
  const a = doc.createElement('a');
  a.href = url;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  return a;
}

// The text as [{ link, runs: [{ text, style }] }]: a group per link, and
// one for each run outside the links.
function groups(text) {
  const runs = parseFormatting(text);
  const links = findLinks(runs.map((r) => r.text).join(''));
  const out = [];
  let pos = 0;
  let li = 0;
  for (const run of runs) {
    let off = 0;
    while (off < run.text.length) {
      const at = pos + off;
      while (li < links.length && at >= links[li].end) li++;
      const link = links[li];
      const inside = !!link && at >= link.start;
      const stop = inside ? link.end : link ? link.start : Infinity;
      const take = Math.min(run.text.length - off, stop - at);
      const piece = { text: run.text.slice(off, off + take), style: run.style };
      const last = out[out.length - 1];
      if (inside && last && last.link === link) last.runs.push(piece);
      else out.push({ link: inside ? link : null, runs: [piece] });
      off += take;
    }
    pos += run.text.length;
  }
  return out;
}

// Appends the text, styled and with its links, to parent. Each run and
// each link is isolated, so that an override reaches no further.
export function renderText(doc, parent, text) {
  const all = groups(text);
  for (const { link, runs } of all) {
    if (!link) {
      parent.append(...styledRun(doc, runs[0].text, runs[0].style, all.length === 1));
      continue;
    }
    const a = linkElement(doc, link.url);
    for (const run of runs) a.append(...styledRun(doc, run.text, run.style, runs.length === 1));
    parent.append(a);
  }
}

// A nick, isolated, with its full name in the title (the view may cut it)
// and in data-nick, which opens the nick's menu.
export function nickElement(doc, nick, shown = nick, cls = 'nick n' + nickColour(nick)) {
  const bdi = doc.createElement('bdi');
  bdi.className = cls;
  bdi.textContent = shown;
  bdi.title = nick;
  bdi.dataset.nick = nick;
  return bdi;
}

const SPOKEN = new Set(['msg', 'notice', 'action']);

// The text of a log entry. An event that begins with its nick ("bob
// joined") shows the nick as one of its own.
export function renderEntry(doc, parent, e) {
  if (SPOKEN.has(e.kind) || !e.nick || !e.text.startsWith(e.nick)) {
    renderText(doc, parent, e.text);
    return;
  }
  parent.append(nickElement(doc, e.nick, e.nick, 'ref'));
  renderText(doc, parent, e.text.slice(e.nick.length));
}
