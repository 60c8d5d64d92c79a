"""Questions about people: WHOIS, WHO, ISON and USERHOST."""

import time

from network import SERVER


def whois(client, msg):
    if not msg.params:
        return client.reply('431', 'No nickname given')
    # WHOIS nick, or WHOIS server nick: the nick comes last.
    nick = msg.params[-1]
    user = client.network.user(nick)
    if user is None:
        client.reply('401', nick, 'No such nick/channel')
        return client.reply('318', nick, 'End of /WHOIS list.')
    client.reply('311', user.nick, user.user, user.host, '*', user.realname)
    multi = 'multi-prefix' in client.caps
    chans = [ch.prefix(user, multi) + ch.name for ch in user.channels
             if 's' not in ch.modes or client in ch.members]
    if chans:
        client.reply('319', user.nick, ' '.join(chans))
    client.reply('312', user.nick, SERVER, 'the simulated network')
    if user.away:
        client.reply('301', user.nick, user.away)
    client.reply('317', user.nick, str(int(time.time() - user.active)), str(int(user.signon)),
                 'seconds idle, signon time')
    client.reply('318', user.nick, 'End of /WHOIS list.')


def who(client, msg):
    mask = msg.params[0] if msg.params else '*'
    ch = client.network.channel(mask) if mask.startswith('#') else None
    if ch is not None and ('s' not in ch.modes or client in ch.members):
        rows = [(ch.name, u, ch.prefix(u, 'multi-prefix' in client.caps)) for u in ch.members]
    else:
        user = client.network.user(mask)
        rows = [('*', user, '')] if user else []
    for where, u, prefix in rows:
        here = ('G' if u.away else 'H') + prefix
        client.reply('352', where, u.user, u.host, SERVER, u.nick, here, '0 ' + u.realname)
    client.reply('315', mask, 'End of /WHO list.')


def ison(client, msg):
    nicks = ' '.join(msg.params).split()
    client.reply('303', ' '.join(u.nick for u in map(client.network.user, nicks) if u))


def userhost(client, msg):
    found = [u for u in map(client.network.user, msg.params[:5]) if u]
    client.reply('302', ' '.join('%s=%s%s@%s' % (u.nick, '-' if u.away else '+', u.user, u.host)
                                 for u in found))


COMMANDS = {
    'WHOIS': (whois, False),
    'WHO': (who, False),
    'ISON': (ison, False),
    'USERHOST': (userhost, False),
}
