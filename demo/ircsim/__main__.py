"""A small simulated IRC server on 127.0.0.1, for the demo: a network of
its own with two simulated people, alice and bob, that any IRC client may
join. It answers registration with CAP LS 302 and the commands a client
sends as a real server would. One process, one poll.

Usage: python3 demo/ircsim --port PORT [--chatter SECONDS]
"""

import argparse
import sys

import channels
import messages
import queries
import registration
from network import Network
from people import People
from server import Server, listen


def main():
    ap = argparse.ArgumentParser(prog='ircsim', description=__doc__.split('\n\n')[0])
    ap.add_argument('--port', type=int, required=True, help='the port on 127.0.0.1 (0: any)')
    ap.add_argument('--chatter', type=float, default=12,
                    help='seconds between lines of the simulated people (0: none)')
    args = ap.parse_args()
    try:
        sock = listen(args.port)
    except OSError as e:
        sys.exit('ircsim: cannot listen on 127.0.0.1:%d: %s' % (args.port, e.strerror.lower()))
    print('ircsim: listening on 127.0.0.1:%d' % sock.getsockname()[1], flush=True)
    network = Network()
    commands = {**registration.COMMANDS, **channels.COMMANDS, **messages.COMMANDS,
                **queries.COMMANDS}
    try:
        Server(sock, network, commands, People(network, args.chatter)).run()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
