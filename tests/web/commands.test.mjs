import assert from 'node:assert/strict';
import { test } from 'node:test';
import { helpText, mapInput } from '../../web/js/protocol/commands.js';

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
    ['/jump wic', server, { lines: [], jump: 'wic' }],
    ['/jump', chan, { lines: [], jump: '' }],
  ];
  for (const [text, buffer, want] of cases) assert.deepEqual(mapInput(text, buffer), want, text);
});

test('the everyday commands map to IRC lines and page actions', () => {
  const ctx = { me: 'demo', hostOf: (n) => (n === 'bob' ? 'b.example' : ''), now: 1717000000123 };
  const cases = [
    ['/whois bob', server, { lines: ['WHOIS bob bob'] }],
    ['/away gone fishing', chan, { lines: ['AWAY :gone fishing'] }],
    ['/away', chan, { lines: ['AWAY :Away'] }],
    ['/back', query, { lines: ['AWAY'] }],
    ['/invite bob', chan, { lines: ['INVITE bob #wicker'] }],
    ['/invite bob #other', query, { lines: ['INVITE bob #other'] }],
    ['/kick bob', chan, { lines: ['KICK #wicker bob'] }],
    ['/kick bob off you go', chan, { lines: ['KICK #wicker bob :off you go'] }],
    ['/kick #other bob', query, { lines: ['KICK #other bob'] }],
    ['/ban bob', chan, { lines: ['MODE #wicker +b *!*@b.example'] }],
    ['/ban carol', chan, { lines: ['MODE #wicker +b carol!*@*'] }],
    ['/ban *!*@spam.example', chan, { lines: ['MODE #wicker +b *!*@spam.example'] }],
    ['/unban bob', chan, { lines: ['MODE #wicker -b *!*@b.example'] }],
    ['/unban #other x!y@z', server, { lines: ['MODE #other -b x!y@z'] }],
    ['/op bob', chan, { lines: ['MODE #wicker +o bob'] }],
    ['/deop bob carol', chan, { lines: ['MODE #wicker -oo bob carol'] }],
    ['/voice a b c d', chan, { lines: ['MODE #wicker +vvv a b c', 'MODE #wicker +v d'] }],
    ['/devoice #other bob', server, { lines: ['MODE #other -v bob'] }],
    ['/mode', chan, { lines: ['MODE #wicker'] }],
    ['/mode +m', chan, { lines: ['MODE #wicker +m'] }],
    ['/mode +l 20', chan, { lines: ['MODE #wicker +l 20'] }],
    ['/mode #other +k key', chan, { lines: ['MODE #other +k key'] }],
    ['/mode +i', server, { lines: ['MODE demo +i'] }],
    ['/mode demo -i', query, { lines: ['MODE demo -i'] }],
    ['/ctcp bob version', chan, { lines: ['PRIVMSG bob :\x01VERSION\x01'] }],
    ['/ctcp bob PING', chan, { lines: ['PRIVMSG bob :\x01PING 1717000000123\x01'] }],
    ['/ctcp bob time', server, { lines: ['PRIVMSG bob :\x01TIME\x01'] }],
    ['/names', chan, { lines: ['NAMES #wicker'] }],
    ['/names #other', server, { lines: ['NAMES #other'] }],
    ['/list', server, { lines: ['LIST'], list: true }],
    ['/list >10', chan, { lines: ['LIST >10'], list: true }],
    ['/clear', chan, { lines: [], clear: true }],
    ['/clear', server, { lines: [], clear: true }],
    ['/ignore bob', chan, { lines: [], ignore: 'bob!*@*' }],
    ['/ignore *@spam.example', chan, { lines: [], ignore: '*!*@spam.example' }],
    ['/ignore bob!~b', chan, { lines: [], ignore: 'bob!~b@*' }],
    ['/unignore bob', chan, { lines: [], unignore: 'bob!*@*' }],
    ['/ignore', chan, { lines: [], ignorelist: true }],
    ['/ignorelist', server, { lines: [], ignorelist: true }],
  ];
  for (const [text, buffer, want] of cases) assert.deepEqual(mapInput(text, buffer, ctx), want, text);
  const help = helpText();
  for (const name of ['whois', 'away', 'back', 'invite', 'kick', 'ban', 'unban', 'op', 'deop', 'voice',
    'devoice', 'mode', 'ctcp', 'names', 'list', 'clear', 'ignore', 'unignore', 'ignorelist', 'jump']) {
    assert.match(help, new RegExp(`^/${name}\\b`, 'm'), name);
  }
});

test('what the page refuses itself', () => {
  const cases = [
    ['', chan, /^Nothing to send/],
    ['   ', chan, /^Nothing to send/],
    ['\t', chan, /^Nothing to send/],
    ['hello', server, /server buffer/],
    ['/me waves', server, /server buffer/],
    ['hello', null, /server buffer/],
    ['/frobnicate now', chan, /^Unknown command \/frobnicate: \/help lists the commands/],
    ['/', chan, /^Unknown command/],
    ['/join', chan, /^Usage: \/join/],
    ['/msg bob', chan, /^Usage: \/msg/],
    ['/nick two words', chan, /^Usage: \/nick/],
    ['/me', chan, /^Usage: \/me/],
    ['/quote', chan, /^Usage: \/quote/],
    ['/part', query, /^Not in a channel/],
    ['/topic', server, /^Not in a channel/],
    ['/close', server, /stays open/],
    ['/whois', chan, /^Usage: \/whois/],
    ['/whois a b', chan, /^Usage: \/whois/],
    ['/kick', chan, /^Usage: \/kick/],
    ['/kick bob', query, /^Not in a channel/],
    ['/ban', chan, /^Usage: \/ban/],
    ['/ban bob', server, /^Not in a channel/],
    ['/op', chan, /^Usage: \/op/],
    ['/voice bob', query, /^Not in a channel/],
    ['/invite', chan, /^Usage: \/invite/],
    ['/invite bob', server, /^Not in a channel/],
    ['/invite bob notachannel', chan, /^Usage: \/invite/],
    ['/mode', server, /^Usage: \/mode/],
    ['/ctcp bob', chan, /^Usage: \/ctcp/],
    ['/names', query, /^Not in a channel/],
    ['/unignore', chan, /^Usage: \/unignore/],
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
