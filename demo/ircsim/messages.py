"""Messages and what goes with them: PRIVMSG, NOTICE and TAGMSG (echoed
back to a sender that asked for echo-message), AWAY, and MARKREAD."""

import datetime

from network import SERVER
from wire import AWAYLEN, TARGETS, Message, fold, iso_time

MARKERS_MAX = 10000


def privmsg(client, msg):
    say(client, msg, errors=True)


def notice(client, msg):
    # A notice draws no automatic answer, not even an error.
    say(client, msg, errors=False)


def tagmsg(client, msg):
    if not msg.params:
        return client.reply('461', 'TAGMSG', 'Not enough parameters')
    say(client, msg, errors=True, text=False)


def say(client, msg, errors, text=True):
    if not msg.params:
        why = ('411', 'No recipient given (%s)' % msg.command)
    elif text and (len(msg.params) < 2 or msg.params[1] == ''):
        why = ('412', 'No text to send')
    elif len(msg.params[0].split(',')) > TARGETS:
        why = ('407', msg.params[0], 'Too many targets')
    else:
        why = None
    if why:
        if errors:
            client.reply(*why)
        return
    targets = msg.params[0].split(',')
    tags = {k: v for k, v in msg.tags.items() if k.startswith('+')}
    for target in targets:
        out = Message(client.mask, msg.command, target, *msg.params[1:2], tags=tags)
        if not deliver(client, target, out, errors, text):
            continue
        if 'echo-message' in client.caps:
            client.deliver(out)


def deliver(client, target, out, errors, text):
    """Hands the message to its channel or nick; whether it went."""
    def refuse(*reply):
        if errors:
            client.reply(*reply)
        return False

    want = (lambda u: True) if text else (lambda u: 'message-tags' in u.caps)
    if target.startswith('#'):
        ch = client.network.channel(target)
        if ch is None:
            return refuse('403', target, 'No such channel')
        outside = client not in ch.members and 'n' in ch.modes
        if outside or (('m' in ch.modes or ch.banned(client)) and not ch.voiced(client)):
            return refuse('404', ch.name, 'Cannot send to channel')
        for u in list(ch.members):
            if u is not client and want(u):
                u.deliver(out)
        return True
    user = client.network.user(target)
    if user is None:
        return refuse('401', target, 'No such nick/channel')
    if want(user):
        user.deliver(out)
    if user.away and text:
        refuse('301', user.nick, user.away)
    return True


def away(client, msg):
    text = msg.params[0][:AWAYLEN] if msg.params else ''
    if text:
        client.reply('306', 'You have been marked as being away')
    else:
        client.reply('305', 'You are no longer marked as being away')
    if text == client.away:
        return
    client.away = text
    note = Message(client.mask, 'AWAY', *([text] if text else []))
    for u in client.peers():
        if u is not client and 'away-notify' in u.caps:
            u.deliver(note)


def timestamp(param):
    """A MARKREAD's timestamp=... in server-time's own form, or None."""
    if not param.startswith('timestamp='):
        return None
    try:
        when = datetime.datetime.fromisoformat(param[len('timestamp='):].replace('Z', '+00:00'))
    except ValueError:
        return None
    return iso_time(when.timestamp()) if when.tzinfo else None


def markread(client, msg):
    """Read markers, kept per nick and only moved forward."""
    if 'draft/read-marker' not in client.caps:
        return client.reply('421', 'MARKREAD', 'Unknown command')
    if not msg.params:
        return client.deliver(Message(SERVER, 'FAIL', 'MARKREAD', 'NEED_MORE_PARAMS',
                                      'Missing parameters'))
    target = msg.params[0]
    if len(msg.params) > 1:
        stamp = timestamp(msg.params[1])
        if stamp is None:
            return client.deliver(Message(SERVER, 'FAIL', 'MARKREAD', 'INVALID_PARAMS', target,
                                          'Invalid timestamp'))
        key = (fold(client.nick), fold(target))
        markers = client.network.markers
        # Stamps of one form compare as text. Past the cap, only markers
        # already kept move.
        if stamp > markers.get(key, '') and (key in markers or len(markers) < MARKERS_MAX):
            markers[key] = stamp
    client.network.send_marker(client, target)


COMMANDS = {
    'PRIVMSG': (privmsg, False),
    'NOTICE': (notice, False),
    'TAGMSG': (tagmsg, False),
    'AWAY': (away, False),
    'MARKREAD': (markread, False),
}
