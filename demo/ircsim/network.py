"""What the simulated network holds: its users (connected clients and the
simulated people), its channels, and the read markers; and how a line
reaches them."""

import time

from wire import (AWAYLEN, CHANNELLEN, KICKLEN, MODES, NICKLEN, TARGETS, TOPICLEN, Message,
                  fold, iso_time, mask_matches)

SERVER = 'irc.offline.demo'
HOST = 'offline.demo'
VERSION = 'wicker-demo-1'
CHANLIMIT = 20

# What it offers in CAP LS.
CAPS = {'away-notify', 'cap-notify', 'draft/read-marker', 'echo-message', 'extended-join',
        'invite-notify', 'message-tags', 'multi-prefix', 'server-time', 'userhost-in-names'}

ISUPPORT = ['AWAYLEN=%d' % AWAYLEN, 'CASEMAPPING=rfc1459', 'CHANLIMIT=#:%d' % CHANLIMIT,
            'CHANMODES=b,k,l,imnpst', 'CHANNELLEN=%d' % CHANNELLEN, 'CHANTYPES=#',
            'KICKLEN=%d' % KICKLEN, 'MODES=%d' % MODES, 'NETWORK=OfflineDemo',
            'NICKLEN=%d' % NICKLEN, 'PREFIX=(ov)@+',
            'TARGMAX=PRIVMSG:%d,NOTICE:%d,WHOIS:1' % (TARGETS, TARGETS), 'TOPICLEN=%d' % TOPICLEN]


class User:
    """Someone on the network. A connected client and a simulated person
    differ in what they do with what they are sent (deliver)."""

    def __init__(self, network, nick, user, realname):
        self.network = network
        self.nick = nick
        self.user = user
        self.host = HOST
        self.realname = realname
        self.away = ''
        self.channels = []
        self.caps = set()
        self.modes = set()
        self.signon = self.active = time.time()

    @property
    def mask(self):
        return '%s!%s@%s' % (self.nick, self.user, self.host)

    def reply(self, numeric, *params):
        self.deliver(Message(SERVER, numeric, self.nick or '*', *params))

    def deliver(self, msg):
        raise NotImplementedError

    def peers(self):
        """Everyone who shares a channel with this user, and the user."""
        seen = {self: None}
        for ch in self.channels:
            seen.update(dict.fromkeys(ch.members))
        return list(seen)


def tags_for(user, msg):
    """The tags of a line as this user asked for them."""
    tags = {}
    if 'server-time' in user.caps:
        tags['time'] = iso_time(msg.time)
    if 'message-tags' in user.caps:
        tags.update((k, v) for k, v in msg.tags.items() if k.startswith('+'))
    return tags


class Channel:
    def __init__(self, name):
        self.name = name
        self.members = {}      # user -> its prefixes, '@', '+' or both, in that order
        self.modes = set('nt')
        self.key = ''
        self.limit = 0
        self.bans = []         # (mask, who set it, when)
        self.invited = set()   # folded nicks
        self.topic = ('', '', 0)  # text, who set it, when
        self.created = int(time.time())

    def prefix(self, user, multi):
        p = self.members.get(user, '')
        return p if multi else p[:1]

    def is_op(self, user):
        return '@' in self.members.get(user, '')

    def voiced(self, user):
        return bool(self.members.get(user))

    def banned(self, user):
        return any(mask_matches(m, user.mask) for m, _, _ in self.bans)

    def send(self, msg, skip=None):
        for u in list(self.members):
            if u is not skip:
                u.deliver(msg)

    def mode_string(self, member):
        modes = ''.join(sorted(self.modes)) + 'k' * bool(self.key) + 'l' * bool(self.limit)
        args = ([self.key if member else '*'] if self.key else []) + (
            [str(self.limit)] if self.limit else [])
        return ['+' + modes, *args]


class Network:
    def __init__(self):
        self.users = {}      # folded nick -> User
        self.channels = {}   # folded name -> Channel
        self.markers = {}    # (folded nick, folded target) -> timestamp
        self.created = time.strftime('%Y-%m-%d %H:%M:%S')

    def user(self, nick):
        return self.users.get(fold(nick))

    def channel(self, name):
        return self.channels.get(fold(name))

    def add(self, user):
        self.users[fold(user.nick)] = user

    def rename(self, user, nick):
        del self.users[fold(user.nick)]
        user.nick = nick
        self.users[fold(nick)] = user

    def join(self, user, name):
        """Puts the user into the channel, made if new with the user as its
        operator, and tells its members; the channel."""
        ch = self.channel(name)
        if ch is None:
            ch = self.channels[fold(name)] = Channel(name)
        ch.members[user] = '' if ch.members else '@'
        ch.invited.discard(fold(user.nick))
        user.channels.append(ch)
        plain = Message(user.mask, 'JOIN', ch.name)
        extended = Message(user.mask, 'JOIN', ch.name, '*', user.realname)
        for u in list(ch.members):
            u.deliver(extended if 'extended-join' in u.caps else plain)
        return ch

    def leave(self, user, ch):
        """Takes the user out of the channel; a channel nobody is in is gone."""
        del ch.members[user]
        user.channels.remove(ch)
        if not ch.members:
            del self.channels[fold(ch.name)]

    def quit(self, user, reason):
        msg = Message(user.mask, 'QUIT', reason)
        for u in user.peers():
            if u is not user:
                u.deliver(msg)
        for ch in list(user.channels):
            self.leave(user, ch)
        self.users.pop(fold(user.nick), None)

    def names(self, user, ch):
        """353 and 366 for the channel, as this user asked to see them."""
        multi = 'multi-prefix' in user.caps
        full = 'userhost-in-names' in user.caps
        if user in ch.members or 's' not in ch.modes:
            kind = '@' if 's' in ch.modes else '*' if 'p' in ch.modes else '='
            names = [ch.prefix(u, multi) + (u.mask if full else u.nick) for u in ch.members]
            for i in range(0, len(names), 20):
                user.reply('353', kind, ch.name, ' '.join(names[i:i + 20]))
        user.reply('366', ch.name, 'End of /NAMES list.')

    def marker(self, user, target):
        return self.markers.get((fold(user.nick), fold(target)), '*')

    def send_marker(self, user, target):
        if 'draft/read-marker' in user.caps:
            stamp = self.marker(user, target)
            user.deliver(Message(SERVER, 'MARKREAD', target,
                                 'timestamp=' + stamp if stamp != '*' else '*'))
