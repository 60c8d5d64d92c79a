import assert from 'node:assert/strict';
import { test } from 'node:test';
import { holdsSecret } from '../../web/js/protocol/secret.js';

test('a line holds a secret exactly where the log hides one', () => {
  const cases = [
    ['PASS hunter2', true],
    ['pass :hunter2', true],
    ['OPER admin hunter2', true],
    ['OPER admin', false],
    ['AUTHENTICATE PLAIN', false],
    ['AUTHENTICATE SCRAM-SHA-256', false],
    ['AUTHENTICATE +', false],
    ['AUTHENTICATE *', false],
    ['AUTHENTICATE d2FuZGEAd2FuZGEAaHVudGVyMg==', true],
    ['PRIVMSG NickServ :IDENTIFY hunter2', true],
    ['PRIVMSG nickserv :identify wanda hunter2', true],
    ['PRIVMSG NickServ@services.example.net :id hunter2', true],
    ['PRIVMSG #bar,NickServ :identify hunter2', true],
    ['NOTICE ChanServ :  Register   #bar hunter2', true],
    ['PRIVMSG Q :AUTH wanda hunter2', true],
    ['PRIVMSG X :login wanda hunter2', true],
    ['PRIVMSG OperServ :ghost wanda hunter2', true],
    ['PRIVMSG NickServ ::IDENTIFY hunter2', true],
    ['PRIVMSG NickServ :\x01IDENTIFY hunter2\x01', true],
    ['PRIVMSG NickServ :SET PASSWORD hunter2', true],
    ['PRIVMSG NickServ :set password', false],
    ['PRIVMSG NickServ :SET EMAIL a@b.example', false],
    ['PRIVMSG NickServ :IDENTIFY', false],
    ['PRIVMSG NickServ :INFO wanda', false],
    ['PRIVMSG NS :identify hunter2', false],
    ['PRIVMSG #bar :identify hunter2', false],
    ['PRIVMSG wanda :register me please', false],
    ['NICKSERV IDENTIFY hunter2', true],
    ['NS :identify hunter2', true],
    ['CS register #bar hunter2', true],
    ['HOSTSERV SETPASS wanda hunter2', true],
    ['IDENTIFY hunter2', true],
    ['LOGIN wanda hunter2', true],
    ['NS INFO wanda', false],
    ['JOIN #bar key', false],
    ['not an irc line!', false],
  ];
  for (const [line, secret] of cases) assert.equal(holdsSecret(line), secret, line);
});
