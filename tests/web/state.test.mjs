import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Feed } from '../../web/js/transport/feed.js';
import { Network } from '../../web/js/model/network.js';

let clock = 0;
const stamp = () => `2024-05-01 10:${String(Math.floor(clock / 60) % 60).padStart(2, '0')}:${String(clock++ % 60).padStart(2, '0')} `;

function feed(net, ...lines) {
  for (const l of lines) net.apply(stamp() + l);
}

// A network after registration, with #wicker joined and its names known.
function joined(saved) {
  const net = new Network('libera', saved);
  feed(net,
    ':irc.example.net NOTICE * :*** Looking up your hostname',
    ':irc.example.net 001 demo :Welcome',
    ':irc.example.net 005 demo PREFIX=(qov)~@+ CHANTYPES=# CHANMODES=beI,k,l,imnst :are supported',
    ':demo!d@h JOIN #wicker',
    ':irc.example.net 353 demo = #wicker :demo @alice +bob ~carol!c@h',
    ':irc.example.net 366 demo #wicker :End of /NAMES list.');
  return net;
}

const entries = (b) => Array.from({ length: b.length }, (_, i) => b.at(i));
const last = (b) => b.at(b.length - 1);
const names = (net, chan) => net.sortedNicks(net.get(chan)).map((w) => w.modes + w.nick);
const summary = (net) => [...net.buffers.values()].map((b) => [b.name, b.kind, b.unread, b.highlights]);

test('buffers come from the lines: server, channels, conversations', () => {
  const net = joined();
  net.endReplay();
  feed(net,
    ':alice!a@h PRIVMSG #wicker :morning all',
    ':alice!a@h PRIVMSG #wicker :demo: you there?',
    ':bob!b@h PRIVMSG demo :psst',
    ':demo PRIVMSG carol :hello carol',
    ':bob!b@h NOTICE #wicker :a notice',
    ':NickServ!s@services NOTICE demo :This nick is registered',
    ':irc.example.net NOTICE demo :*** server notice',
    ':irc.example.net 372 demo :- message of the day',
    ':alice!a@h PRIVMSG @#wicker :ops only',
    ':dave!d@h PRIVMSG #wicker :\x01ACTION waves\x01',
    ':dave!d@h PRIVMSG demo :\x01VERSION\x01');
  assert.equal(net.me, 'demo');
  assert.deepEqual(summary(net), [
    ['libera', 'server', 1, 1],
    ['#wicker', 'channel', 5, 1],
    ['bob', 'query', 1, 1],
    ['carol', 'query', 0, 0],
  ]);
  const kinds = (name) => entries(net.get(name) || net.server).map((e) => e.kind);
  assert.deepEqual(kinds('#wicker'), ['join', 'msg', 'msg', 'notice', 'msg', 'action']);
  assert.deepEqual(kinds('libera'), ['notice', 'server', 'server', 'notice', 'notice', 'server', 'ctcp']);
  assert.equal(net.get('carol').at(0).self, true);
  assert.deepEqual(names(net, '#wicker'), ['~carol', '@alice', '+bob', 'demo']);
});

test('the nick list follows JOIN, PART, QUIT, KICK, NICK and MODE', () => {
  const net = joined();
  feed(net,
    ':erin!e@h JOIN #wicker',
    ':bob!b@h PART #wicker :later',
    ':alice!a@h MODE #wicker +v-o+b erin alice *!*@spam',
    ':carol!c@h NICK :caroline',
    ':frank!f@h JOIN :#wicker',
    ':caroline!c@h KICK #wicker frank :no',
    ':erin!e@h QUIT :bye',
    ':alice!a@h MODE #wicker +ov demo demo',
    ':alice!a@h MODE #wicker +l 10',
    ':alice!a@h MODE #wicker -l');
  assert.deepEqual(names(net, '#wicker'), ['~caroline', '@+demo', 'alice']);
  const texts = entries(net.get('#wicker')).map((e) => e.text);
  assert.deepEqual(texts.slice(1), [
    'erin (e@h) joined', 'bob left (later)', 'alice sets mode +v-o+b erin alice *!*@spam',
    'carol is now caroline', 'frank (f@h) joined', 'caroline kicked frank (no)', 'erin quit (bye)',
    'alice sets mode +ov demo demo', 'alice sets mode +l 10', 'alice sets mode -l',
  ]);
  assert.equal(entries(net.get('#wicker')).at(-4).kind, 'quit');

  // Our own leaving empties the list; a QUIT of someone in no channel is kept.
  feed(net, ':demo!d@h PART #wicker', ':zed!z@h QUIT :gone');
  assert.equal(net.get('#wicker').joined, false);
  assert.deepEqual(names(net, '#wicker'), []);
  assert.equal(last(net.server).text, 'zed quit (gone)');
});

test('own nick from the welcome, numerics and NICK; queries follow renames', () => {
  const net = new Network('n');
  feed(net, ':srv.example 433 * demo :Nickname is already in use', ':srv.example 001 demo_ :Hi');
  assert.equal(net.me, 'demo_');
  feed(net, ':demo_!d@h NICK demo', ':bob!b@h PRIVMSG demo :hi', ':bob!b@h NICK robert',
    ':robert!b@h PRIVMSG demo :again');
  assert.equal(net.me, 'demo');
  assert.deepEqual([...net.buffers.values()].map((b) => b.name), ['n', 'robert']);
  assert.deepEqual(entries(net.get('robert')).map((e) => e.text), ['hi', 'bob is now robert', 'again']);
  assert.equal(last(net.server).text, 'You are now known as demo');
});

test('PREFIX and CASEMAPPING from the server are used', () => {
  const net = new Network('n');
  net.endReplay();
  feed(net, ':s.example 001 Demo :Hi',
    ':s.example 005 Demo PREFIX=(Yqaohv)!~&@%+ CASEMAPPING=ascii :are supported',
    ':Demo!d@h JOIN #Chan', ':s.example 353 Demo @ #chan :!root &admin %half Demo',
    ':s.example 366 Demo #Chan :End', ':x!x@h MODE #chan +h Demo',
    ':[a]!x@h PRIVMSG #CHAN :hi demo', ':{a}!x@h JOIN #chan');
  assert.deepEqual(names(net, '#chan'), ['!root', '&admin', '%Demo', '%half', '{a}']);
  assert.equal(net.buffers.size, 2, '#Chan and #chan are one');
  assert.equal(net.get('#chan').highlights, 1);
});

test('garbage, notes of the connection process and rotations go to the server buffer', () => {
  const net = new Network('n');
  for (const raw of ['no stamp at all', '2024-05-01 10:00:00 -!- connection lost; reconnecting',
    '2024-05-01 10:00:01 \x00\x01\x02', '2024-05-01 10:00:02 :x', '2024-05-01 10:00:03 NEXTLOG log.000002',
    '2024-05-01 10:00:04 :a!b@c PRIVMSG', '2024-05-01 10:00:05 :a!b@c KICK', '2024-05-01 10:00:06 :a!b@c MODE']) {
    net.apply(raw);
  }
  assert.deepEqual(entries(net.server).map((e) => e.kind),
    ['raw', 'status', 'raw', 'raw', 'rotation', 'raw', 'raw', 'raw']);
  assert.equal(net.file, 'log.000002');
  assert.equal(net.buffers.size, 1);
});

test('every line stays in its buffer, in order, the same whether read in the replay or live', () => {
  const log = [];
  for (let i = 0; i < 6000; i++) {
    log.push(`:a!a@h PRIVMSG #wicker :n${i} \x02bold\x02 ünïcödé ☃`);
    if (i % 1000 === 0) log.push(':bob!b@h QUIT :gone', ':bob!b@h JOIN #wicker', ':bob!b@h PRIVMSG demo :psst');
  }
  const replayed = joined();
  const live = joined();
  live.endReplay();
  for (const line of log.map((l) => stamp() + l)) {
    replayed.apply(line);
    live.apply(line);
  }
  const b = replayed.get('#wicker');
  assert.equal(b.length, 6000 + 12 + 1);
  assert.equal(b.at(1).text, 'n0 \x02bold\x02 ünïcödé ☃');
  assert.equal(last(b).text, 'n5999 \x02bold\x02 ünïcödé ☃');
  for (const [key, r] of replayed.buffers) {
    const untimed = (b) => entries(b).slice(6).map(({ time, ...e }) => e);
    assert.deepEqual(untimed(r), untimed(live.get(key) || live.server), key || 'server');
  }
  // A quit shown in #wicker and in bob's conversation is kept once.
  const shown = [...live.buffers.values()].reduce((n, x) => n + x.length, 0);
  assert.equal(live.store.length, shown - 5, "the first quit came before the conversation");
});

test('counts: the open buffer is read, and a reload keeps what was unread', () => {
  const log = [
    ':irc.example.net 001 demo :Welcome', ':demo!d@h JOIN #a', ':demo!d@h JOIN #b',
    ':x!x@h PRIVMSG #a :one', ':x!x@h PRIVMSG #b :two', ':x!x@h PRIVMSG demo :private',
  ].map((l) => '2024-05-01 12:00:00 ' + l);
  const first = new Network('n');
  first.file = 'log.1';
  log.forEach((l) => first.apply(l));
  first.endReplay();
  assert.deepEqual(summary(first).map((r) => r[2]), [0, 0, 0, 0], 'a first visit has read the past');

  first.setFocus(first.get('#a'));
  ['#a :three', '#b :four', '#b :demo, five', 'demo :again'].forEach((t) =>
    first.apply('2024-05-01 12:01:00 :x!x@h PRIVMSG ' + t));
  assert.deepEqual(summary(first).map((r) => r.slice(2)), [[0, 0], [0, 0], [2, 1], [1, 1]]);
  assert.equal(first.alerts.length, 2);
  first.apply('2024-05-01 12:01:00 :irc.example.net 401 demo nobody :No such nick');
  assert.deepEqual(first.alerts.slice(2).map((a) => [a.buffer.kind, a.entry.kind, a.entry.text]),
    [['server', 'error', 'nobody: No such nick']]);
  first.alerts.length = 0;

  // A reload replays the same file with what was saved: the same counts.
  const saved = JSON.parse(JSON.stringify(first.save()));
  const again = new Network('n', saved);
  again.file = 'log.1';
  [...log, ...['#a :three', '#b :four', '#b :demo, five', 'demo :again']
    .map((t) => '2024-05-01 12:01:00 :x!x@h PRIVMSG ' + t)].forEach((l) => again.apply(l));
  again.endReplay();
  assert.deepEqual(summary(again).map((r) => r.slice(2)), [[0, 0], [0, 0], [2, 1], [1, 1]]);
  assert.equal(again.alerts.length, 0, 'no alerts for the past');

  // Lines after the save, and in a buffer never seen, count as unread.
  const later = new Network('n', saved);
  later.file = 'log.1';
  [...log, ...['#a :three', '#b :four', '#b :demo, five', 'demo :again', '#a :new', '#c :hi']
    .map((t) => '2024-05-01 12:01:00 :x!x@h PRIVMSG ' + t)].forEach((l) => later.apply(l));
  assert.deepEqual(summary(later).map((r) => r.slice(0, 3)),
    [['n', 'server', 0], ['#a', 'channel', 1], ['#b', 'channel', 2], ['x', 'query', 1], ['#c', 'channel', 1]]);

  // A closed buffer stays closed until someone talks there again.
  later.close(later.get('#b'));
  assert.equal(later.get('#b').hidden, true);
  const closed = new Network('n', JSON.parse(JSON.stringify(later.save())));
  closed.endReplay();
  assert.equal(closed.get('#b').hidden, true);
  closed.apply('2024-05-01 12:02:00 :x!x@h PRIVMSG #b :back');
  assert.equal(closed.get('#b').hidden, false);
});

test('the feed gives whole lines, a carriage return inside one rejoined', () => {
  const f = new Feed();
  f.push('2024-05-01 10:00:00 :a!b@c PRIVMSG #x :one\nbroken by a CR\nand another\n' +
    '2024-05-01 10:00:01 two\n\n2024-05-01 10:00:02 three');
  f.push('orphan without stamp\n2024-05-01 10:00:03 four');
  const lines = [];
  for (let l; (l = f.next()) !== null;) lines.push(l);
  assert.deepEqual(lines, [
    '2024-05-01 10:00:00 :a!b@c PRIVMSG #x :one broken by a CR and another',
    '2024-05-01 10:00:01 two', '2024-05-01 10:00:02 three', 'orphan without stamp',
    '2024-05-01 10:00:03 four',
  ]);
  assert.equal(f.empty, true);
});

// What the connection process sends is logged with no source (or, in the
// demo's older dialect, with our nick alone as the source).
const DIALECTS = [['no source', ''], ['own nick as source', ':demo ']];

test('own lines, from either dialect: messages under our nick where they went, nothing else', () => {
  const shown = [
    ['PRIVMSG #wicker :hello world', '#wicker', 'msg', 'demo', 'hello world'],
    ['PRIVMSG #wicker :demo: a note to self', '#wicker', 'msg', 'demo', 'demo: a note to self'],
    ['PRIVMSG #wicker :\x01ACTION waves\x01', '#wicker', 'action', 'demo', 'waves'],
    ['PRIVMSG @#wicker :ops, look', '#wicker', 'msg', 'demo', 'ops, look'],
    ['PRIVMSG otto :hi', 'otto', 'msg', 'demo', 'hi'],
    ['NOTICE Otto :psst', 'otto', 'notice', 'demo', 'psst'],
    ['PRIVMSG otto :\x01VERSION\x01', 'libera', 'ctcp', 'demo', 'CTCP to otto: VERSION'],
    ['NOTICE otto :\x01PING 123\x01', 'libera', 'ctcp', 'demo', 'CTCP reply to otto: PING 123'],
    // As servers send them during registration: server notices.
    ['NOTICE * :*** Looking up your hostname', 'libera', 'notice', '', '*** Looking up your hostname'],
    ['NOTICE AUTH :*** Checking Ident', 'libera', 'notice', '', '*** Checking Ident'],
    ['NOTICE demo :*** You are exempt', 'libera', 'notice', '', '*** You are exempt'],
  ];
  // The server's answer is the event: these leave no trace.
  const silent = ['JOIN #bar', 'PART #wicker :bye', 'NICK wanda', 'USER wanda 0 * :Wanda',
    'CAP LS 302', 'CAP REQ :echo-message', 'CAP END', 'PONG :irc.example.net',
    'MODE #wicker +o bob', 'TOPIC #wicker :a new topic', 'KICK #wicker bob :out', 'WHOIS bob',
    'INVITE bob #wicker', 'AWAY :lunch', 'PASS ***', 'OPER root ***', 'AUTHENTICATE PLAIN',
    'QUIT :bye', 'PRIVMSG', 'NOTICE #wicker'];
  for (const [dialect, source] of DIALECTS) {
    const net = joined();
    net.endReplay();
    const before = [...net.buffers.values()].map((b) => [b.key, b.length]);
    const nicks = names(net, '#wicker');
    feed(net, ...silent.map((l) => source + l));
    assert.deepEqual([...net.buffers.values()].map((b) => [b.key, b.length]), before, dialect);
    assert.equal(net.me, 'demo', dialect);
    assert.equal(net.get('#wicker').joined, true, dialect);
    assert.deepEqual(names(net, '#wicker'), nicks, dialect);

    for (const [line, where, kind, nick, text] of shown) {
      feed(net, source + line);
      const b = where === 'libera' ? net.server : net.get(where);
      const e = last(b);
      assert.deepEqual([e.kind, e.nick, e.text], [kind, nick, text], `${dialect}: ${line}`);
      assert.equal(e.self, nick === 'demo', `${dialect}: ${line}`);
      assert.equal(e.hl, false, `${dialect}: ${line}`);
    }
    assert.deepEqual(summary(net), [['libera', 'server', 0, 0], ['#wicker', 'channel', 0, 0],
      ['otto', 'query', 0, 0]], dialect);
    assert.deepEqual(net.alerts, [], dialect);
  }
});

test('lines with no source that servers send stay server lines', () => {
  const net = joined();
  feed(net, 'PING :irc.example.net', 'ERROR :Closing link: demo (Ping timeout)');
  assert.deepEqual(entries(net.server).slice(-2).map((e) => [e.kind, e.text]),
    [['raw', 'PING irc.example.net'], ['error', 'Closing link: demo (Ping timeout)']]);
  assert.equal(net.get('#wicker').joined, false);
});

test('echo-message: every own message once, acknowledged or found out from the echo', () => {
  const said = (net, where) => entries(net.get(where)).filter((e) => e.kind === 'msg' || e.kind === 'action')
    .map((e) => [e.nick, e.text, e.self]);
  const echo = (to, text) => `:demo!d@h PRIVMSG ${to} :${text}`;
  for (const [dialect, source] of DIALECTS) {
    for (const replaying of [true, false]) {
      const where = `${dialect}, ${replaying ? 'in the replay' : 'live'}`;
      // The acknowledgement during registration: only the server's echo shows.
      const net = new Network('libera');
      feed(net, 'CAP LS 302', 'NICK demo', 'USER demo 0 * :Demo',
        ':irc.example.net CAP * LS :multi-prefix echo-message sasl', 'CAP REQ :multi-prefix echo-message',
        ':irc.example.net CAP * ACK :multi-prefix echo-message', 'CAP END',
        ':irc.example.net 001 demo :Welcome', ':demo!d@h JOIN #wicker');
      if (!replaying) net.endReplay();
      feed(net, source + 'PRIVMSG #wicker :one', echo('#wicker', 'one'),
        source + 'PRIVMSG otto :two', echo('otto', 'two'),
        source + 'PRIVMSG #wicker :\x01ACTION three\x01', echo('#wicker', '\x01ACTION three\x01'));
      assert.deepEqual(said(net, '#wicker'), [['demo', 'one', true], ['demo', 'three', true]], where);
      assert.deepEqual(said(net, 'otto'), [['demo', 'two', true]], where);

      // A new connection that does not ask for it: the copies show again.
      feed(net, 'ERROR :Closing link', 'NICK demo', 'USER demo 0 * :Demo',
        ':irc.example.net 001 demo :Welcome', ':demo!d@h JOIN #wicker', source + 'PRIVMSG #wicker :four');
      assert.deepEqual(said(net, '#wicker').at(-1), ['demo', 'four', true], where);
      assert.equal(said(net, '#wicker').length, 3, where);

      // Turned off again, or never acknowledged in this log (it began after
      // the registration): a burst of copies, then their echoes, each once.
      const later = new Network('libera', { me: 'demo' });
      feed(later, ':demo!d@h JOIN #wicker');
      if (!replaying) later.endReplay();
      feed(later, source + 'PRIVMSG #wicker :a', source + 'PRIVMSG #wicker :b', source + 'PRIVMSG #wicker :c',
        echo('#wicker', 'a'), echo('#wicker', 'b'), echo('#wicker', 'c'),
        source + 'PRIVMSG #wicker :d', echo('#wicker', 'd'),
        ':irc.example.net CAP demo DEL :echo-message', source + 'PRIVMSG #wicker :e');
      assert.deepEqual(said(later, '#wicker').map((x) => x[1]), ['a', 'b', 'c', 'd', 'e'], where);
    }
  }
});

test('a raw line typed with /quote shows, dimmed, once the log has it sent; it is not stored', () => {
  const net = joined();
  net.endReplay();
  net.quoted('WHOIS bob');
  net.quoted('PRIVMSG NickServ :IDENTIFY hunter2');
  feed(net, 'WHOIS bob', 'WHOIS carol', 'WHOIS bob', 'PRIVMSG NickServ :IDENTIFY hunter2');
  assert.deepEqual(entries(net.server).filter((e) => e.kind === 'sent').map((e) => [e.nick, e.text]),
    [['demo', 'WHOIS bob']]);
  assert.equal(net.get('nickserv').at(0).kind, 'msg', 'a message is shown as one');
  assert.ok(!JSON.stringify(net.save()).includes('hunter2'));
});

test('read markers survive renames and reused nicks; the marker goes above the first unread line', () => {
  const reload = (saved, lines) => {
    const net = new Network('n', JSON.parse(JSON.stringify(saved)));
    net.file = 'log.1';
    lines.forEach((l) => net.apply(l));
    net.endReplay();
    return net;
  };
  const texts = (net, name) => entries(net.get(name)).map((e) => e.text);
  const log = [':irc.example.net 001 demo :Welcome', ':eve!e@h PRIVMSG demo :hi', ':eve!e@h NICK :eve2',
    ':eve!e@h2 PRIVMSG demo :hi from a new eve'].map((l) => '2024-05-01 10:00:00 ' + l);
  const first = reload({ markers: {} }, log.slice(0, 1));
  log.slice(1).forEach((l) => first.apply(l));
  assert.deepEqual(summary(first), [['n', 'server', 0, 0], ['eve2', 'query', 1, 1], ['eve', 'query', 1, 1]]);
  for (const b of first.buffers.values()) first.setFocus(b);
  first.setFocus(null);

  // Read, then reloaded: still read, each line in its conversation.
  const again = reload(first.save(), log);
  assert.deepEqual(summary(again), [['n', 'server', 0, 0], ['eve2', 'query', 0, 0], ['eve', 'query', 0, 0]]);
  assert.deepEqual(texts(again, 'eve2'), ['hi', 'eve is now eve2']);
  assert.deepEqual(texts(again, 'eve'), ['hi from a new eve']);

  // Only eve2 read: the new eve's line stays unread, and opening her
  // conversation puts the marker above it.
  const half = reload({ markers: {} }, log.slice(0, 1));
  log.slice(1).forEach((l) => half.apply(l));
  half.setFocus(half.get('eve2'));
  half.setFocus(null);
  const later = [...log, '2024-05-01 10:01:00 :eve2!e@h PRIVMSG demo :still me'];
  const back = reload(half.save(), later);
  assert.deepEqual(summary(back), [['n', 'server', 0, 0], ['eve2', 'query', 1, 1], ['eve', 'query', 1, 1]]);
  const eve2 = back.get('eve2');
  assert.equal(eve2.marker, -1);
  back.setFocus(eve2);
  assert.equal(eve2.at(eve2.after(eve2.marker)).text, 'still me');
  assert.equal(eve2.unread, 0);
  // Opened again with nothing unread, it keeps its marker; a line read as
  // it comes does not move it.
  back.apply('2024-05-01 10:02:00 :eve2!e@h PRIVMSG demo :and now');
  back.setFocus(eve2);
  assert.equal(eve2.at(eve2.after(eve2.marker)).text, 'still me');

  // A nick taken by a conversation that exists: one conversation, in order.
  back.apply('2024-05-01 10:03:00 :eve!e@h2 NICK :eve2');
  assert.equal(back.get('eve'), undefined);
  assert.deepEqual(texts(back, 'eve2'), ['hi', 'eve is now eve2', 'hi from a new eve', 'still me', 'and now',
    'eve is now eve2']);
  assert.equal(back.get('eve2').unread, 1, "the new eve's line is still unread");
});
