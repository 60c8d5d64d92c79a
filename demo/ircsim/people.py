"""The simulated people, alice and bob: in #wicker and #lounge from the
start, chatting there now and then, taking invitations, answering CTCP
and, once, a private message."""

import random
import time

import channels
import messages
from network import User
from wire import Message, fold

CHANNELS = [
    ('#wicker', 'The wicker demo: alice and bob are simulated, everyone else is real'),
    ('#lounge', 'where people sit'),
]
CHATTER = [
    'anyone tried the new build?',
    'the log rotated again, nothing lost',
    'lunch in ten minutes?',
    'I reloaded the page and the history came right back',
    'works for me',
    'brb',
    'that was quick',
]
ACTIONS = ['stretches', 'waves', 'pours more coffee']
WHO = ('I am a simulated person: I chat in #wicker now and then, join the channels I am '
       'invited to, and answer CTCP VERSION, PING, TIME and CLIENTINFO.')


class Person(User):
    def __init__(self, network, nick, realname):
        super().__init__(network, nick, nick, realname)
        self.told = set()  # folded nicks that had WHO

    def deliver(self, msg):
        if msg.command == 'INVITE' and fold(msg.params[0]) == fold(self.nick):
            channels.join(self, Message(self.mask, 'JOIN', msg.params[1]))
        elif msg.command == 'PRIVMSG' and fold(msg.params[0]) == fold(self.nick):
            self.answer(msg.source.partition('!')[0], msg.params[1])

    def answer(self, nick, text):
        if text.startswith('\x01'):
            word, _, arg = text.strip('\x01').partition(' ')
            reply = {
                'VERSION': 'VERSION wicker demo, a simulated person',
                'PING': 'PING ' + arg,
                'TIME': 'TIME ' + time.strftime('%a %b %d %H:%M:%S %Y'),
                'CLIENTINFO': 'CLIENTINFO ACTION CLIENTINFO PING TIME VERSION',
            }.get(word.upper())
            if reply:
                self.say('NOTICE', nick, '\x01' + reply + '\x01')
        elif fold(nick) not in self.told:
            self.told.add(fold(nick))
            self.say('NOTICE', nick, WHO)

    def say(self, command, target, text):
        messages.deliver(self, target, Message(self.mask, command, target, text),
                         errors=False, text=True)


class People:
    """alice and bob, and when they next say something: every `chatter`
    seconds or so (0: never)."""

    def __init__(self, network, chatter):
        self.chatter = chatter
        self.people = [Person(network, 'alice', 'Alice (simulated)'),
                       Person(network, 'bob', 'Bob (simulated)')]
        alice, bob = self.people
        for person in self.people:
            network.add(person)
        for name, topic in CHANNELS:
            ch = network.join(alice, name)
            network.join(bob, name)
            ch.topic = (topic, alice.mask, int(time.time()))
        network.channel('#wicker').members[bob] = '+'
        self.next = time.monotonic() + chatter if chatter else float('inf')

    def next_move(self):
        return self.next

    def move(self, now):
        if now < self.next:
            return
        person = random.choice(self.people)
        # Only where someone real listens.
        heard = [ch for ch in person.channels if any(not isinstance(u, Person) for u in ch.members)]
        if heard:
            where = random.choice(heard).name
            if random.random() < 0.15:
                person.say('PRIVMSG', where, '\x01ACTION %s\x01' % random.choice(ACTIONS))
            else:
                person.say('PRIVMSG', where, random.choice(CHATTER))
        self.next = now + self.chatter * random.uniform(0.5, 1.5)
