"""The sockets: the listening one, and each client's, read into lines and
written from a bounded queue. One poll waits on all of them, and wakes
early only for the next move of the simulated people or a client to ping."""

import selectors
import socket
import time

from network import HOST, SERVER, User, tags_for
from wire import LINE_MAX, TAGS_MAX, Message, parse

# What a client may leave unread before it is dropped (a server's sendq).
SENDQ = 1 << 20
# A client silent this long is pinged; silent as long again, dropped.
PING_AFTER = 120
CLIENTS_MAX = 64


class Client(User):
    """A connected client: its socket, what it has half sent, what waits to
    go to it, and where it is in registration."""

    def __init__(self, server, sock):
        super().__init__(server.network, '', '', '')
        self.server = server
        self.sock = sock
        self.inbuf = b''
        self.outbuf = bytearray()
        self.registered = False
        self.negotiating = False
        self.closed = False
        self.want_write = False
        self.heard = time.monotonic()
        self.pinged = False

    def deliver(self, msg):
        if self.closed:
            return
        self.queue(msg)
        if len(self.outbuf) > SENDQ:
            self.outbuf.clear()
            self.close('SendQ exceeded')
        elif not self.want_write:
            self.want_write = True
            self.server.writing(self)

    def queue(self, msg):
        self.outbuf += msg.render(tags_for(self, msg)).encode('utf-8', 'surrogateescape') + b'\r\n'

    def readable(self):
        try:
            data = self.sock.recv(65536)
        except OSError as e:
            return self.close(e.strerror or str(e))
        if not data:
            return self.close('Connection closed')
        self.heard = time.monotonic()
        self.pinged = False
        self.inbuf += data
        *lines, self.inbuf = self.inbuf.split(b'\n')
        for raw in lines:
            if len(raw) > LINE_MAX + TAGS_MAX:
                return self.close('Line too long')
            msg = parse(raw.rstrip(b'\r').decode('utf-8', 'surrogateescape'))
            if msg and not self.closed:
                self.server.dispatch(self, msg)
        if len(self.inbuf) > LINE_MAX + TAGS_MAX:
            self.close('Line too long')

    def flush(self):
        try:
            sent = self.sock.send(self.outbuf)
        except BlockingIOError:
            return
        except OSError as e:
            return self.close(e.strerror or str(e))
        del self.outbuf[:sent]
        if not self.outbuf:
            self.want_write = False
            self.server.writing(self)

    def close(self, reason):
        """Says why, tells the others, and lets the client go."""
        if self.closed:
            return
        self.closed = True
        self.queue(Message('', 'ERROR', 'Closing Link: %s (%s)' % (HOST, reason)))
        if self.nick and self.network.user(self.nick) is self:
            self.network.quit(self, reason)
        try:
            self.sock.send(self.outbuf)
        except OSError:
            pass
        self.server.drop(self)


class Server:
    def __init__(self, listener, network, commands, people):
        self.listener = listener
        self.network = network
        self.commands = commands
        self.people = people
        self.clients = set()
        self.sel = selectors.DefaultSelector()
        listener.setblocking(False)
        self.sel.register(listener, selectors.EVENT_READ)

    def run(self):
        while True:
            now = time.monotonic()
            wake = min([self.people.next_move()] + [self.ping_due(c) for c in self.clients])
            timeout = None if wake == float('inf') else max(0, wake - now)
            for key, events in self.sel.select(timeout):
                if key.fileobj is self.listener:
                    self.accept()
                    continue
                client = key.data
                if events & selectors.EVENT_WRITE:
                    client.flush()
                if events & selectors.EVENT_READ and not client.closed:
                    client.readable()
            now = time.monotonic()
            self.people.move(now)
            for c in list(self.clients):
                if now >= self.ping_due(c):
                    self.ping(c)

    def accept(self):
        try:
            sock, _ = self.listener.accept()
        except BlockingIOError:
            return
        sock.setblocking(False)
        client = Client(self, sock)
        self.clients.add(client)
        self.sel.register(sock, selectors.EVENT_READ, client)
        if len(self.clients) > CLIENTS_MAX:
            client.close('Too many connections')

    def ping_due(self, client):
        return client.heard + PING_AFTER * (2 if client.pinged else 1)

    def ping(self, client):
        if client.pinged:
            client.close('Ping timeout: %d seconds' % (2 * PING_AFTER))
        else:
            client.pinged = True
            client.deliver(Message('', 'PING', SERVER))

    def writing(self, client):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if client.want_write else 0)
        self.sel.modify(client.sock, events, client)

    def drop(self, client):
        self.clients.discard(client)
        self.sel.unregister(client.sock)
        client.sock.close()

    def dispatch(self, client, msg):
        handler, before = self.commands.get(msg.command, (None, False))
        if handler is None:
            if client.registered:
                client.reply('421', msg.command, 'Unknown command')
            else:
                client.reply('451', 'You have not registered')
        elif not client.registered and not before:
            client.reply('451', 'You have not registered')
        else:
            if msg.command in ('PRIVMSG', 'NOTICE'):
                client.active = time.time()  # WHOIS's idle time
            handler(client, msg)


def listen(port):
    """The listening socket on 127.0.0.1: a port left in TIME_WAIT by the
    last run is taken again at once."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(('127.0.0.1', port))
    sock.listen(16)
    return sock
