import assert from 'node:assert/strict';
import { test } from 'node:test';
import { helpText, mapInput } from '../../web/js/commands.js';

const chan = { name: '#wicker', kind: 'channel', joined: true };
const parted = { name: '#old', kind: 'channel', joined: false };
const query = { name: 'alice', kind: 'query' };
const server = { name: 'default', kind: 'server' };

test('typed lines map to IRC lines', () => {
  const cases = [
    ['hello', chan, { lines: ['PRIVMSG #wicker :hello'] }],
    ['  indented', chan, { lines: ['PRIVMSG #wicker :  indented'] }],
    ['hi', query, { lines: ['PRIVMSG alice :hi'] }],
    ['//slash at the start', chan, { lines: ['PRIVMSG #wicker :/slash at the start'] }],
    ['/me waves', chan, { lines: ['PRIVMSG #wicker :\x01ACTION waves\x01'] }],
    ['/ME waves', query, { lines: ['PRIVMSG alice :\x01ACTION waves\x01'] }],
    ['/join #a', server, { lines: ['JOIN #a'], open: '#a' }],
    ['/join a,#b key', chan, { lines: ['JOIN #a,#b key'], open: '#a' }],
    ['/part', chan, { lines: ['PART #wicker'] }],
    ['/part bye all', chan, { lines: ['PART #wicker :bye all'] }],
    ['/part #other later', query, { lines: ['PART #other :later'] }],
    ['/msg bob psst', chan, { lines: ['PRIVMSG bob :psst'] }],
    ['/msg #x hi there', server, { lines: ['PRIVMSG #x :hi there'] }],
    ['/query bob', server, { lines: [], open: 'bob' }],
    ['/query bob hi', server, { lines: ['PRIVMSG bob :hi'], open: 'bob' }],
    ['/nick newme', server, { lines: ['NICK newme'] }],
    ['/topic', chan, { lines: ['TOPIC #wicker'] }],
    ['/topic new topic', chan, { lines: ['TOPIC #wicker :new topic'] }],
    ['/topic #x set there', query, { lines: ['TOPIC #x :set there'] }],
    ['/notice bob hey', chan, { lines: ['NOTICE bob :hey'] }],
    ['/quote MODE #wicker +o bob', server, { lines: ['MODE #wicker +o bob'] }],
    ['/raw WHOIS bob', chan, { lines: ['WHOIS bob'] }],
    ['/close', chan, { lines: ['PART #wicker'], close: true }],
    ['/close', parted, { lines: [], close: true }],
    ['/close', query, { lines: [], close: true }],
    ['/help', chan, { lines: [], help: true }],
  ];
  for (const [text, buffer, want] of cases) assert.deepEqual(mapInput(text, buffer), want, text);
});

test('what the page refuses itself', () => {
  const cases = [
    ['', chan, /^Nothing to send/],
    ['   ', chan, /^Nothing to send/],
    ['\t', chan, /^Nothing to send/],
    ['hello', server, /server buffer/],
    ['/me waves', server, /server buffer/],
    ['hello', null, /server buffer/],
    ['/frobnicate now', chan, /^Unknown command \/frobnicate\. Known: \/join .*\/quote \/raw/],
    ['/', chan, /^Unknown command/],
    ['/join', chan, /^Usage: \/join/],
    ['/msg bob', chan, /^Usage: \/msg/],
    ['/nick two words', chan, /^Usage: \/nick/],
    ['/me', chan, /^Usage: \/me/],
    ['/quote', chan, /^Usage: \/quote/],
    ['/part', query, /^Not in a channel/],
    ['/topic', server, /^Not in a channel/],
    ['/close', server, /stays open/],
    ['two\nlines', chan, /line break/],
    ['/quote PRIVMSG #a :x\r\nQUIT', chan, /line break/],
  ];
  for (const [text, buffer, re] of cases) {
    const r = mapInput(text, buffer);
    assert.match(r.error ?? '', re, JSON.stringify(text));
    assert.equal(r.lines, undefined);
  }
  assert.match(helpText(), /^\/join #channel/);
});

test('a long message, action or notice goes as several lines in order', () => {
  const words = Array.from({ length: 200 }, (_, i) => `w${i}`).join(' ');
  for (const [text, head, wrap] of [
    [words, 'PRIVMSG #wicker :', (t) => t],
    ['/me ' + words, 'PRIVMSG #wicker :\x01ACTION ', (t) => t + '\x01'],
    ['/notice bob ' + words, 'NOTICE bob :', (t) => t],
    ['/msg bob ' + words, 'PRIVMSG bob :', (t) => t],
  ]) {
    const { lines } = mapInput(text, chan);
    assert.ok(lines.length >= 2, text.slice(0, 10));
    const texts = lines.map((l) => {
      assert.ok(l.startsWith(head), l.slice(0, 30));
      const body = l.slice(head.length);
      assert.equal(wrap(body.slice(0, body.length - (wrap('').length))), body);
      return body.slice(0, body.length - wrap('').length);
    });
    assert.equal(texts.join(' '), words);
    for (const t of texts) assert.ok(Buffer.byteLength(t) <= 400);
  }
});
