import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Network } from '../../web/js/model/network.js';
import { channelList, duration, hostOf, longDate, sent } from '../../web/js/model/replies.js';

process.env.TZ = 'UTC';

const feed = (net, ...lines) => lines.forEach((l) => net.apply('2024-06-04 09:00:00 ' + l));

// Registered, in #wicker with two others, a conversation with bob open,
// the log read and the page live.
function live() {
  const net = new Network('n');
  feed(net,
    ':irc.example.net 001 demo :Welcome',
    ':irc.example.net 005 demo PREFIX=(ov)@+ CHANTYPES=# :are supported',
    ':demo!d@h JOIN #wicker',
    ':irc.example.net 353 demo = #wicker :@demo alice +bob',
    ':irc.example.net 366 demo #wicker :End of /NAMES list.',
    ':bob!~b@b.example PRIVMSG demo :hi');
  net.endReplay();
  // What the tests look at is what comes after.
  for (const b of net.buffers.values()) b.length = 0;
  return net;
}

const texts = (net, name) => {
  const b = name === '' ? net.server : net.get(name);
  return Array.from({ length: b.length }, (_, i) => b.at(i).text);
};

test('a WHOIS reads as sentences where it was typed, idle as a duration, sign-on as a date', () => {
  const net = live();
  sent(net, 'WHOIS bob bob', '#wicker');
  feed(net,
    ':irc.example.net 311 demo bob ~b b.example * :Bob Round',
    ':irc.example.net 319 demo bob :@#ops #wicker',
    ':irc.example.net 312 demo bob irc.example.net :The example server',
    ':irc.example.net 330 demo bob bobby :is logged in as',
    ':irc.example.net 301 demo bob :gone fishing',
    ':irc.example.net 313 demo bob :is an IRC operator',
    ':irc.example.net 671 demo bob :is using a secure connection',
    ':irc.example.net 317 demo bob 3725 1717405200 :seconds idle, signon time',
    ':irc.example.net 318 demo bob :End of /WHOIS list.');
  assert.deepEqual(texts(net, '#wicker'), [
    'bob is bob!~b@b.example, real name: Bob Round',
    'bob is on @#ops, #wicker',
    'bob is connected to irc.example.net (The example server)',
    'bob is logged in as bobby',
    'bob is away: gone fishing',
    'bob is an IRC operator',
    'bob is using a secure connection',
    'bob has been idle for 1 h 2 min, signed on Mon 3 Jun 2024, 09:00',
  ]);
  assert.deepEqual(texts(net, ''), [], 'nothing raw in the server buffer');
  assert.equal(net.get('#wicker').unread, 0);

  // Read back from the log after a reload, nobody asked: the server buffer.
  const again = new Network('n');
  feed(again, ':irc.example.net 311 demo bob ~b b.example * :Bob Round');
  assert.deepEqual(texts(again, ''), ['bob is bob!~b@b.example, real name: Bob Round']);
});

test('channel answers: the topic in its channel, the rest where asked', () => {
  const net = live();
  feed(net,
    ':irc.example.net 332 demo #wicker :the plan',
    ':irc.example.net 333 demo #wicker alice!a@h 1717405200');
  assert.deepEqual(texts(net, '#wicker'), ['Topic: the plan', 'Topic set by alice on Mon 3 Jun 2024, 09:00']);
  assert.equal(net.get('#wicker').topic, 'the plan');

  sent(net, 'MODE #wicker', 'bob');
  sent(net, 'TOPIC #far', 'bob');
  sent(net, 'INVITE carol #wicker', 'bob');
  feed(net,
    ':irc.example.net 324 demo #wicker +nt',
    ':irc.example.net 329 demo #wicker 1717405200',
    ':irc.example.net 332 demo #far :far away',
    ':irc.example.net 333 demo #far x 1717405200',
    ':irc.example.net 341 demo carol #wicker',
    ':irc.example.net 341 demo #wicker carol');
  assert.deepEqual(texts(net, 'bob'), ['#wicker: Modes: +nt', '#wicker: Created on Mon 3 Jun 2024, 09:00',
    '#far: Topic: far away', '#far: Topic set by x on Mon 3 Jun 2024, 09:00',
    '#wicker: Invited carol', '#wicker: Invited carol']);
  assert.equal(net.get('#far'), undefined, 'no buffer for a channel not joined');
});

test('an error shows in the buffer of what it names, else where the command was typed', () => {
  const net = live();
  feed(net, ':demo!d@h JOIN #quiet', ':irc.example.net 366 demo #quiet :End');
  const cases = [
    // [typed in, the error, its buffer, its text]
    ['#quiet', ':s.example 401 demo bob :No such nick', 'bob', 'bob: No such nick'],
    ['#quiet', ':s.example 401 demo nobody :No such nick', '#quiet', 'nobody: No such nick'],
    ['bob', ':s.example 482 demo #wicker :You\'re not channel operator', '#wicker',
      '#wicker: You\'re not channel operator'],
    ['bob', ':s.example 441 demo alice #wicker :They aren\'t on that channel', '#wicker',
      'alice #wicker: They aren\'t on that channel'],
    ['#wicker', ':s.example 403 demo #nosuch :No such channel', '#wicker', '#nosuch: No such channel'],
    ['#wicker', ':s.example 421 demo FROB :Unknown command', '#wicker', 'FROB: Unknown command'],
  ];
  for (const [from, line, where, text] of cases) {
    sent(net, 'PRIVMSG x :y', net.get(from).key);
    const before = net.alerts.length;
    feed(net, line);
    const b = net.get(where);
    assert.deepEqual([b.at(b.length - 1).kind, b.at(b.length - 1).text], ['error', text], line);
    assert.equal(net.alerts.length, before + 1, 'a live error becomes a notice');
  }
  // A new connection asked nothing yet: its errors stay in the server buffer.
  feed(net, ':s.example 001 demo :Welcome', ':s.example 433 demo wanted :Nickname is already in use');
  assert.deepEqual(texts(net, '').at(-1), 'wanted: Nickname is already in use');
});

test('/names shows the names where asked and still keeps the nick list; /list fills a table', () => {
  const net = live();
  sent(net, 'NAMES #wicker', 'bob');
  sent(net, 'NAMES #far', 'bob');
  feed(net,
    ':irc.example.net 353 demo = #wicker :@demo alice',
    ':irc.example.net 353 demo = #wicker :+bob carol',
    ':irc.example.net 366 demo #wicker :End of /NAMES list.',
    ':irc.example.net 353 demo = #far :x y',
    ':irc.example.net 366 demo #far :End of /NAMES list.',
    ':irc.example.net 366 demo #wicker :End of /NAMES list.');
  assert.deepEqual(texts(net, 'bob'), ['Names in #wicker (4): @demo alice +bob carol',
    'Names in #far (2): x y']);
  assert.equal(net.get('#wicker').nicks.size, 4);
  assert.deepEqual(texts(net, ''), [], 'only the asked names are shown');

  sent(net, 'LIST', '#wicker');
  feed(net,
    ':irc.example.net 321 demo Channel :Users  Name',
    ':irc.example.net 322 demo #wicker 3 :the plan',
    ':irc.example.net 322 demo #big 120 :\x02bold\x02 topic');
  assert.equal(channelList(net).done, false);
  feed(net, ':irc.example.net 323 demo :End of /LIST');
  assert.deepEqual(channelList(net), { done: true, version: channelList(net).version,
    rows: [{ name: '#wicker', users: 3, topic: 'the plan' }, { name: '#big', users: 120, topic: '\x02bold\x02 topic' }] });
  assert.deepEqual(texts(net, '#wicker').filter((t) => t.includes('big')), []);
});

test('CTCP answers where asked, away and back, hosts for bans', () => {
  const net = live();
  sent(net, 'PRIVMSG bob :\x01VERSION\x01', '#wicker');
  sent(net, 'AWAY :lunch', 'bob');
  feed(net,
    ':bob!~b@b.example NOTICE demo :\x01VERSION ircII 20240101\x01',
    ':bob!~b@b.example NOTICE demo :\x01TIME Tue Jun  4 09:00:00 2024\x01',
    ':alice!a@h NOTICE demo :\x01PING 1717405200000\x01',
    ':irc.example.net 306 demo :You have been marked as being away');
  assert.deepEqual(texts(net, '#wicker'), ['bob runs ircII 20240101',
    'bob\'s time is Tue Jun  4 09:00:00 2024']);
  assert.deepEqual(texts(net, 'bob'), ['You have been marked as being away']);
  assert.match(texts(net, '').at(-1), /^alice answered the ping in \d+\.\d\d s$/, 'nobody asked alice');
  assert.equal(hostOf(net, 'BOB'), 'b.example');
  assert.equal(hostOf(net, 'nobody'), '');
});

test('durations and dates', () => {
  for (const [secs, want] of [['0', '0 s'], ['59', '59 s'], ['61', '1 min 1 s'], ['3600', '1 h'],
    ['3725', '1 h 2 min'], ['86400', '1 day'], ['190000', '2 days 4 h'], ['x', 'x']]) {
    assert.equal(duration(secs), want, secs);
  }
  assert.equal(longDate('0'), 'Thu 1 Jan 1970, 00:00');
  assert.equal(longDate('1717405200'), 'Mon 3 Jun 2024, 09:00');
  assert.equal(longDate('soon'), 'soon');
});
