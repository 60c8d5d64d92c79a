"""The channel commands: JOIN, PART, KICK, TOPIC, MODE, INVITE, NAMES and
LIST, with the checks a server makes (operator, key, limit, ban,
invitation)."""

import time

from network import CHANLIMIT
from wire import KICKLEN, MODES, TOPICLEN, Message, fold, mask_matches, valid_channel


def join(client, msg):
    if not msg.params:
        return client.reply('461', 'JOIN', 'Not enough parameters')
    if msg.params[0] == '0':
        for ch in list(client.channels):
            part_one(client, ch, '')
        return
    keys = msg.params[1].split(',') if len(msg.params) > 1 else []
    for i, name in enumerate(msg.params[0].split(',')):
        key = keys[i] if i < len(keys) else ''
        if not valid_channel(name):
            client.reply('403', name, 'No such channel')
            continue
        ch = client.network.channel(name)
        if ch and client in ch.members:
            continue
        if len(client.channels) >= CHANLIMIT:
            client.reply('405', name, 'You have joined too many channels')
            continue
        refused = ch and why_not(client, ch, key)
        if refused:
            client.reply(*refused)
            continue
        ch = client.network.join(client, name)
        joined(client, ch)


def why_not(user, ch, key):
    """The numeric that keeps the user out of the channel, or None."""
    invited = fold(user.nick) in ch.invited
    if ch.key and key != ch.key:
        return '475', ch.name, 'Cannot join channel (+k)'
    if 'i' in ch.modes and not invited:
        return '473', ch.name, 'Cannot join channel (+i)'
    if ch.limit and len(ch.members) >= ch.limit:
        return '471', ch.name, 'Cannot join channel (+l)'
    if ch.banned(user) and not invited:
        return '474', ch.name, 'Cannot join channel (+b)'
    return None


def joined(user, ch):
    """What the one who joined is told after the JOIN: topic, read marker,
    names."""
    if ch.topic[0]:
        send_topic(user, ch)
    user.network.send_marker(user, ch.name)
    user.network.names(user, ch)


def send_topic(user, ch):
    user.reply('332', ch.name, ch.topic[0])
    user.reply('333', ch.name, ch.topic[1], str(ch.topic[2]))


def channel_of(client, name):
    """The channel the client is on, or None once the numeric is sent."""
    ch = client.network.channel(name)
    if ch is None:
        client.reply('403', name, 'No such channel')
    elif client not in ch.members:
        client.reply('442', ch.name, "You're not on that channel")
    else:
        return ch
    return None


def part(client, msg):
    if not msg.params:
        return client.reply('461', 'PART', 'Not enough parameters')
    reason = msg.params[1] if len(msg.params) > 1 else ''
    for name in msg.params[0].split(','):
        ch = channel_of(client, name)
        if ch:
            part_one(client, ch, reason)


def part_one(user, ch, reason):
    ch.send(Message(user.mask, 'PART', ch.name, *([reason] if reason else [])))
    user.network.leave(user, ch)


def kick(client, msg):
    if len(msg.params) < 2:
        return client.reply('461', 'KICK', 'Not enough parameters')
    ch = channel_of(client, msg.params[0])
    if not ch:
        return
    if not ch.is_op(client):
        return client.reply('482', ch.name, "You're not channel operator")
    reason = (msg.params[2] if len(msg.params) > 2 else client.nick)[:KICKLEN]
    for nick in msg.params[1].split(','):
        target = client.network.user(nick)
        if target is None or target not in ch.members:
            client.reply('441', nick, ch.name, "They aren't on that channel")
            continue
        ch.send(Message(client.mask, 'KICK', ch.name, target.nick, reason))
        client.network.leave(target, ch)


def topic(client, msg):
    if not msg.params:
        return client.reply('461', 'TOPIC', 'Not enough parameters')
    ch = client.network.channel(msg.params[0])
    if ch is None or ('s' in ch.modes and client not in ch.members):
        return client.reply('403', msg.params[0], 'No such channel')
    if len(msg.params) == 1:
        if not ch.topic[0]:
            return client.reply('331', ch.name, 'No topic is set')
        return send_topic(client, ch)
    if client not in ch.members:
        return client.reply('442', ch.name, "You're not on that channel")
    if 't' in ch.modes and not ch.is_op(client):
        return client.reply('482', ch.name, "You're not channel operator")
    text = msg.params[1][:TOPICLEN]
    ch.topic = (text, client.mask, int(time.time()))
    ch.send(Message(client.mask, 'TOPIC', ch.name, text))


# Channel modes by kind: those that always take a parameter, those that
# take one when set (a key may be given when unset too), plain flags.
PARAM, PARAM_SET, FLAGS = 'bov', 'kl', 'imnpst'
BANS_MAX = 100


def mode(client, msg):
    if not msg.params:
        return client.reply('461', 'MODE', 'Not enough parameters')
    target = msg.params[0]
    if not target.startswith('#'):
        return user_mode(client, target, msg.params[1:])
    ch = client.network.channel(target)
    if ch is None:
        return client.reply('403', target, 'No such channel')
    if len(msg.params) == 1:
        client.reply('324', ch.name, *ch.mode_string(client in ch.members))
        return client.reply('329', ch.name, str(ch.created))
    changes, args = msg.params[1], msg.params[2:]
    if changes in ('b', '+b', '-b') and not args:
        for mask, who, when in ch.bans:
            client.reply('367', ch.name, mask, who, str(when))
        return client.reply('368', ch.name, 'End of channel ban list')
    if not ch.is_op(client):
        return client.reply('482', ch.name, "You're not channel operator")
    apply_modes(client, ch, changes, args)


def apply_modes(client, ch, changes, args):
    """Makes the changes it can, then tells the channel what changed."""
    done, done_args, sign, shown = [], [], '+', ''
    args = list(args[:MODES])  # the rest is left unread, as servers do
    for letter in changes:
        if letter in '+-':
            sign = letter
            continue
        if letter not in PARAM + PARAM_SET + FLAGS:
            client.reply('472', letter, 'is unknown mode char to me')
            continue
        takes = letter in PARAM or (letter in PARAM_SET and sign == '+')
        if takes and not args:
            continue
        arg = args.pop(0) if takes or (letter == 'k' and args) else None
        if not change(client, ch, sign, letter, arg):
            continue
        if shown != sign:
            done.append(sign)
            shown = sign
        done.append(letter)
        if arg is not None:
            done_args.append(arg)
    if done:
        ch.send(Message(client.mask, 'MODE', ch.name, ''.join(done), *done_args))


def change(client, ch, sign, letter, arg):
    """Makes one change; whether it changed anything."""
    on = sign == '+'
    if letter in 'ov':
        target = client.network.user(arg)
        if target is None:
            client.reply('401', arg, 'No such nick/channel')
            return False
        if target not in ch.members:
            client.reply('441', target.nick, ch.name, "They aren't on that channel")
            return False
        mark = '@' if letter == 'o' else '+'
        have = ch.members[target]
        if (mark in have) == on:
            return False
        now = (set(have) | {mark}) if on else (set(have) - {mark})
        ch.members[target] = ''.join(m for m in '@+' if m in now)
        return True
    if letter == 'b':
        listed = [b for b in ch.bans if fold(b[0]) == fold(arg)]
        if on and not listed and len(ch.bans) >= BANS_MAX:
            client.reply('478', ch.name, arg, 'Channel ban list is full')
            return False
        if on and not listed:
            ch.bans.append((arg, client.mask, int(time.time())))
        elif not on and listed:
            ch.bans.remove(listed[0])
        return bool(listed) != on
    if letter == 'k':
        if on == bool(ch.key) and (not on or ch.key == arg):
            return False
        ch.key = arg if on else ''
        return True
    if letter == 'l':
        if on and (not arg.isdigit() or int(arg) < 1):
            return False
        ch.limit = int(arg) if on else 0
        return True
    if (letter in ch.modes) == on:
        return False
    (ch.modes.add if on else ch.modes.discard)(letter)
    return True


def user_mode(client, nick, changes):
    target = client.network.user(nick)
    if target is None:
        return client.reply('401', nick, 'No such nick/channel')
    if target is not client:
        return client.reply('502', "Can't change mode for other users")
    if not changes:
        return client.reply('221', '+' + ''.join(sorted(client.modes)))
    done, sign, shown = '', '+', ''
    for letter in changes[0]:
        if letter in '+-':
            sign = letter
        elif letter not in 'iw':
            client.reply('501', 'Unknown MODE flag')
        elif (letter in client.modes) != (sign == '+'):
            (client.modes.add if sign == '+' else client.modes.discard)(letter)
            done += (sign if shown != sign else '') + letter
            shown = sign
    if done:
        client.deliver(Message(client.nick, 'MODE', client.nick, done))


def invite(client, msg):
    if len(msg.params) < 2:
        return client.reply('461', 'INVITE', 'Not enough parameters')
    target = client.network.user(msg.params[0])
    if target is None:
        return client.reply('401', msg.params[0], 'No such nick/channel')
    ch = channel_of(client, msg.params[1])
    if not ch:
        return
    if target in ch.members:
        return client.reply('443', target.nick, ch.name, 'is already on channel')
    if 'i' in ch.modes and not ch.is_op(client):
        return client.reply('482', ch.name, "You're not channel operator")
    ch.invited.add(fold(target.nick))
    client.reply('341', target.nick, ch.name)
    if target.away:
        client.reply('301', target.nick, target.away)
    note = Message(client.mask, 'INVITE', target.nick, ch.name)
    target.deliver(note)
    for u in ch.members:
        if u is not client and 'invite-notify' in u.caps and ch.is_op(u):
            u.deliver(note)


def names(client, msg):
    if not msg.params:
        return client.reply('366', '*', 'End of /NAMES list.')
    for name in msg.params[0].split(','):
        ch = client.network.channel(name)
        if ch:
            client.network.names(client, ch)
        else:
            client.reply('366', name, 'End of /NAMES list.')


def list_(client, msg):
    wanted = msg.params[0].split(',') if msg.params else []
    client.reply('321', 'Channel', 'Users  Name')
    for ch in sorted(client.network.channels.values(), key=lambda c: fold(c.name)):
        hidden = ('s' in ch.modes or 'p' in ch.modes) and client not in ch.members
        if hidden or (wanted and not any(listed(w, ch.name) for w in wanted)):
            continue
        client.reply('322', ch.name, str(len(ch.members)), ch.topic[0])
    client.reply('323', 'End of /LIST')


def listed(pattern, name):
    """LIST's filter: a channel name, or a mask with * and ?."""
    if '*' in pattern or '?' in pattern:
        return mask_matches(pattern, name)
    return fold(pattern) == fold(name)


COMMANDS = {
    'JOIN': (join, False),
    'PART': (part, False),
    'KICK': (kick, False),
    'TOPIC': (topic, False),
    'MODE': (mode, False),
    'INVITE': (invite, False),
    'NAMES': (names, False),
    'LIST': (list_, False),
}
