"""Getting in and out: CAP, NICK, USER, the welcome, PING and QUIT."""

from network import CAPS, ISUPPORT, SERVER, VERSION
from wire import Message, valid_nick

MOTD = [
    'This is a simulated IRC network on loopback, for the wicker demo.',
    'alice and bob are simulated people: they chat now and then in #wicker,',
    'accept invitations, and answer CTCP VERSION, PING, TIME and CLIENTINFO.',
    'Any IRC client may connect here and talk to the page.',
]


def cap(client, msg):
    if not msg.params:
        return client.reply('461', 'CAP', 'Not enough parameters')
    sub = msg.params[0].upper()
    nick = client.nick or '*'
    if sub == 'LS':
        if not client.registered:
            client.negotiating = True
        # 302 turns cap-notify on by itself.
        if len(msg.params) > 1 and msg.params[1].isdigit() and int(msg.params[1]) >= 302:
            client.caps.add('cap-notify')
        client.deliver(Message(SERVER, 'CAP', nick, 'LS', ' '.join(sorted(CAPS))))
    elif sub == 'REQ':
        if not client.registered:
            client.negotiating = True
        asked = (msg.params[1] if len(msg.params) > 1 else '').split()
        if asked and all(c.lstrip('-') in CAPS for c in asked):
            for c in asked:
                if c.startswith('-'):
                    client.caps.discard(c[1:])
                else:
                    client.caps.add(c)
            client.deliver(Message(SERVER, 'CAP', nick, 'ACK', ' '.join(asked)))
        else:
            client.deliver(Message(SERVER, 'CAP', nick, 'NAK', ' '.join(asked)))
    elif sub == 'LIST':
        client.deliver(Message(SERVER, 'CAP', nick, 'LIST', ' '.join(sorted(client.caps))))
    elif sub == 'END':
        client.negotiating = False
        register(client)
    else:
        client.reply('410', msg.params[0], 'Invalid CAP command')


def nick(client, msg):
    if not msg.params or not msg.params[0]:
        return client.reply('431', 'No nickname given')
    new = msg.params[0]
    if not valid_nick(new):
        return client.reply('432', new, 'Erroneous nickname')
    other = client.network.user(new)
    if other is client and new == client.nick:
        return
    if other is not None and other is not client:
        return client.reply('433', new, 'Nickname is already in use')
    if not client.registered:
        if client.nick:
            client.network.rename(client, new)
        else:
            client.nick = new
            client.network.add(client)
        return register(client)
    change = Message(client.mask, 'NICK', new)
    for u in client.peers():
        u.deliver(change)
    client.network.rename(client, new)


def user(client, msg):
    if client.registered:
        return client.reply('462', 'You may not reregister')
    if len(msg.params) < 4 or not msg.params[0]:
        return client.reply('461', 'USER', 'Not enough parameters')
    client.user = '~' + msg.params[0][:10]
    client.realname = msg.params[3]
    register(client)


def register(client):
    """The welcome, once NICK and USER are in and CAP is done."""
    if client.registered or client.negotiating or not client.nick or not client.user:
        return
    client.registered = True
    client.reply('001', 'Welcome to the offline demo network, %s' % client.mask)
    client.reply('002', 'Your host is %s, running version %s' % (SERVER, VERSION))
    client.reply('003', 'This server was created %s' % client.network.created)
    client.reply('004', SERVER, VERSION, 'iw', 'bklmnopstv', 'bklov')
    for i in range(0, len(ISUPPORT), 12):
        client.reply('005', *ISUPPORT[i:i + 12], 'are supported by this server')
    users = len(client.network.users)
    client.reply('251', 'There are %d users on 1 server' % users)
    motd(client, None)


def motd(client, msg):
    client.reply('375', '- %s Message of the day -' % SERVER)
    for line in MOTD:
        client.reply('372', '- ' + line)
    client.reply('376', 'End of /MOTD command.')


def ping(client, msg):
    if not msg.params:
        return client.reply('409', 'No origin specified')
    client.deliver(Message(SERVER, 'PONG', SERVER, msg.params[-1]))


def quit(client, msg):
    client.close('Quit: ' + (msg.params[0] if msg.params else ''))


def ignore(client, msg):
    pass


# name: (handler, allowed before registration)
COMMANDS = {
    'CAP': (cap, True),
    'NICK': (nick, True),
    'USER': (user, True),
    'PASS': (ignore, True),
    'PING': (ping, True),
    'PONG': (ignore, True),
    'QUIT': (quit, True),
    'MOTD': (motd, False),
}
