import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  bidiPieces, findLinks, isPictureLink, nickColour, parseFormatting, stripFormatting,
} from '../../web/js/protocol/format.js';

// Each run as [text, 'flags', fg, bg] for compact tables.
function runs(text) {
  return parseFormatting(text).map(({ text: t, style: s }) => [t,
    ['bold', 'italic', 'underline', 'strike', 'mono', 'reverse'].filter((k) => s[k]).join(' '),
    s.fg, s.bg]);
}

test('formatting codes become runs of one style each', () => {
  const cases = [
    ['plain', [['plain', '', null, null]]],
    ['a\x02b\x02c', [['a', '', null, null], ['b', 'bold', null, null], ['c', '', null, null]]],
    ['\x1di\x1fu\x1es\x11m\x16r', [['i', 'italic', null, null], ['u', 'italic underline', null, null],
      ['s', 'italic underline strike', null, null], ['m', 'italic underline strike mono', null, null],
      ['r', 'italic underline strike mono reverse', null, null]]],
    ['\x02\x1dboth\x0fnone', [['both', 'bold italic', null, null], ['none', '', null, null]]],
    ['\x034red', [['red', '', '#ff0000', null]]],
    ['\x0304,12on blue', [['on blue', '', '#ff0000', '#0000fc']]],
    ['\x03041x', [['1x', '', '#ff0000', null]]],
    ['\x0352ext', [['ext', '', '#ff0000', null]]],
    ['\x0398grey', [['grey', '', '#ffffff', null]]],
    ['\x0399default', [['default', '', null, null]]],
    ['\x034,5a\x03b', [['a', '', '#ff0000', '#7f0000'], ['b', '', null, null]]],
    ['\x034,5a\x033b', [['a', '', '#ff0000', '#7f0000'], ['b', '', '#009300', '#7f0000']]],
    ['\x034,x', [[',x', '', '#ff0000', null]]],
    ['\x03,5x', [[',5x', '', null, null]]],
    ['\x04FF8800hex\x04', [['hex', '', '#ff8800', null]]],
    ['\x04ff8800,000000hex', [['hex', '', '#ff8800', '#000000']]],
    ['\x04ff88zz', [['ff88zz', '', null, null]]],
    ['\x02\x02', []],
    ['trailing\x03', [['trailing', '', null, null]]],
  ];
  for (const [text, want] of cases) assert.deepEqual(runs(text), want, JSON.stringify(text));
  assert.equal(stripFormatting('\x02b\x0304,05c\x0f \x1dd'), 'bc d');
});

test('links: http(s) only, without the punctuation that ends a sentence', () => {
  const cases = [
    ['see https://example.org/a?b=1#c.', ['https://example.org/a?b=1#c']],
    ['(http://example.org/wiki/X_(y))', ['http://example.org/wiki/X_(y)']],
    ['(http://example.org/x)', ['http://example.org/x']],
    ['two: http://a.example, https://b.example/!', ['http://a.example', 'https://b.example/']],
    ['HTTPS://EXAMPLE.ORG', ['HTTPS://EXAMPLE.ORG']],
    ['<https://example.org/>', ['https://example.org/']],
    ['javascript:alert(1) ftp://x.example file:///etc/passwd', []],
    ['xhttp://example.org http://', []],
    ['see www.example.org/a?b=1.', ['https://www.example.org/a?b=1']],
    ['(www.example.org) WWW.EXAMPLE.ORG', ['https://www.example.org', 'https://WWW.EXAMPLE.ORG']],
    ['http://www.example.org/x', ['http://www.example.org/x']],
    ['www. www.example mail@www.example.org a.www.example.org xwww.example.org', []],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(findLinks(text).map((l) => l.url), want, text);
  }
  const [link] = findLinks('go http://x.example now');
  assert.deepEqual([link.start, link.end], [3, 19]);
});

test('nick colours: stable, case-blind, spread over the sixteen', () => {
  assert.equal(nickColour('Alice'), nickColour('alice'));
  const seen = new Set(['alice', 'bob', 'carol', 'dave', 'eve', 'mallory', 'trent', 'peggy',
    'victor', 'walter', 'oscar', 'sybil'].map(nickColour));
  assert.ok(seen.size >= 6, `only ${seen.size} colours`);
  for (const c of seen) assert.ok(c >= 0 && c < 16);
});

test('bidi: each word that holds an embedding, override or isolate stands alone', () => {
  const iso = (t) => bidiPieces(t).map((p) => (p.isolate ? `[${p.text}]` : p.text)).join('');
  const cases = [
    ['plain words', 'plain words'],
    ['invoice_\u202egnp.exe is here', '[invoice_\u202egnp.exe] is here'],
    ['\u202eadmin joined', '[\u202eadmin] joined'],
    ['a \u202bb\u202c c \u2067d\u2069', 'a [\u202bb\u202c] c [\u2067d\u2069]'],
    ['\u200fa mark is no control', '\u200fa mark is no control'],
  ];
  for (const [text, want] of cases) assert.equal(iso(text), want, JSON.stringify(text));
  assert.equal(bidiPieces('x \u202ey z').map((p) => p.text).join(''), 'x \u202ey z');
});

test('a picture link: https, and a path that ends in a common picture type', () => {
  const cases = [
    ['https://example.org/cat.png', true],
    ['https://example.org/a/b/CAT.JPEG?size=large#top', true],
    ['https://example.org/cat.jpg', true],
    ['https://example.org/cat.gif', true],
    ['https://example.org/cat.webp', true],
    ['https://example.org/cat.avif', true],
    ['http://example.org/cat.png', false],
    ['https://example.org/cat.svg', false],
    ['https://example.org/cat.png.html', false],
    ['https://example.org/view?file=cat.png', false],
    ['https://example.org/', false],
    ['javascript:alert(1)//.png', false],
    ['not a url.png', false],
  ];
  for (const [url, want] of cases) assert.equal(isPictureLink(url), want, url);
});
