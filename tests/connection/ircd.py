#!/usr/bin/python3
"""Real IRC servers on loopback for the tests, with a certificate made for
the test: ngircd (TLS, a server password) and InspIRCd linked to Atheme's
services (TLS, SASL, echo-message).

As a program, for the browser tests: `ircd.py inspircd DIR` starts InspIRCd
and its services in DIR, prints "port N" and "tls N" and runs until its
standard input closes.
"""

import os
import pwd
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'servers'))
from webserver import free_port, listening  # noqa: E402

LINK_PASSWORD = 'link-password-for-the-test'


def wait_until(what, ready, seconds=20, proc=None):
    end = time.monotonic() + seconds
    while not ready():
        if proc is not None and proc.poll() is not None:
            raise RuntimeError('%s: the server exited with status %d' % (what, proc.returncode))
        if time.monotonic() > end:
            raise RuntimeError('timed out waiting for ' + what)
        time.sleep(0.05)


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1 and localhost: the
    system does not trust it; a client given it as its CA file does."""
    cert = os.path.join(directory, 'cert.pem')
    key = os.path.join(directory, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-subj', '/CN=localhost', '-keyout', key, '-out', cert,
                    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'],
                   check=True, capture_output=True)
    # The servers give up root before they read it.
    os.chmod(key, 0o644)
    return cert, key


class Server:
    """One server process, started (and started again) from its config."""

    def __init__(self, directory):
        self.dir = directory
        self.procs = []

    def spawn(self, args, log, user=None):
        out = open(os.path.join(self.dir, log), 'ab')
        preexec = None
        if user is not None and os.getuid() == 0:
            pw = pwd.getpwnam(user)

            def preexec():
                os.setgid(pw.pw_gid)
                os.setgroups([])
                os.setuid(pw.pw_uid)
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                             cwd=self.dir, preexec_fn=preexec)
        out.close()
        self.procs.append(p)
        return p

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []

    def restart(self):
        self.stop()
        self.start()


class Ngircd(Server):
    def __init__(self, directory, cert, key, password=None):
        super().__init__(directory)
        self.port, self.tls_port = free_port(), free_port()
        self.conf = os.path.join(directory, 'ngircd.conf')
        with open(self.conf, 'w') as f:
            f.write(f"""[Global]
Name = irc.ngircd.test
Info = wicker test server
Listen = 127.0.0.1
Ports = {self.port}
{'Password = ' + password if password else ''}
MotdPhrase = "wicker test server"
AdminInfo1 = wicker test
AdminInfo2 = loopback only
AdminEMail = nobody@localhost

[Limits]
PingTimeout = 120
MaxConnectionsIP = 0

[Options]
PAM = no
Ident = no
DNS = no
ConnectIPv6 = no

[SSL]
CertFile = {cert}
KeyFile = {key}
Ports = {self.tls_port}
""")

    def start(self):
        p = self.spawn(['ngircd', '--nodaemon', '--config', self.conf], 'ngircd.log')
        wait_until('ngircd', lambda: listening(self.tls_port), proc=p)


class Inspircd(Server):
    """InspIRCd with its services, Atheme, linked to it: SASL needs them."""

    # A connect class that lets a test flood the server unharmed.
    RELAXED = ('hardsendq="262144" softsendq="8192" recvq="8192" localmax="50" globalmax="50" '
               'threshold="1000" commandrate="100000" fakelag="no"')

    def __init__(self, directory, cert, key, connect=RELAXED):
        super().__init__(directory)
        self.port, self.tls_port, self.link_port = free_port(), free_port(), free_port()
        self.services_log = os.path.join(directory, 'atheme.log')
        os.makedirs(os.path.join(directory, 'atheme'), exist_ok=True)
        self.write('motd.txt', 'wicker test server\n')
        self.write('inspircd.conf', f"""
<server name="irc.inspircd.test" description="wicker test server" network="wickertest">
<admin name="wicker test" nick="admin" email="nobody@localhost">
<bind address="127.0.0.1" port="{self.port}" type="clients">
<bind address="127.0.0.1" port="{self.tls_port}" type="clients" sslprofile="test">
<bind address="127.0.0.1" port="{self.link_port}" type="servers">
<connect allow="*" timeout="60" pingfreq="120" {connect}>
<path configdir="{directory}" datadir="{directory}" logdir="{directory}"
      moduledir="/usr/lib/inspircd/modules">
<pid file="{directory}/inspircd.pid">
<files motd="{directory}/motd.txt">
<dns server="127.0.0.1" timeout="1">
<options prefixquit="Quit: " syntaxhints="no" announcets="yes" hostintopic="yes"
         pingwarning="15" splitwhois="no" exemptchanops="">
<security hideserver="" userstats="Pu" customversion="" flatlinks="no" hidesplits="no"
          hideulines="no" hidebans="no" maxtargets="20">
<performance netbuffersize="10240" somaxconn="128" softlimit="1024" clonesonconnect="no"
             timeskipwarn="2s" quietbursts="yes">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="inspircd.log">
<module name="ssl_gnutls">
<sslprofile name="test" provider="gnutls" certfile="{cert}" keyfile="{key}"
            hash="sha256" requestclientcert="no">
<module name="cap">
<module name="ircv3">
<module name="ircv3_echomessage">
<module name="sasl">
<module name="services_account">
<module name="spanningtree">
<module name="hidechans">
<sasl target="services.inspircd.test" requiressl="no">
<link name="services.inspircd.test" ipaddr="127.0.0.1" port="{self.link_port}"
      allowmask="127.0.0.0/8" sendpass="{LINK_PASSWORD}" recvpass="{LINK_PASSWORD}">
<uline server="services.inspircd.test" silent="yes">
""")
        self.write('atheme/atheme.conf', f"""
loadmodule "modules/protocol/inspircd";
loadmodule "modules/backend/opensex";
loadmodule "modules/crypto/pbkdf2v2";
loadmodule "modules/nickserv/main";
loadmodule "modules/nickserv/register";
loadmodule "modules/nickserv/identify";
loadmodule "modules/saslserv/main";
loadmodule "modules/saslserv/plain";
serverinfo {{
  name = "services.inspircd.test"; desc = "wicker test services"; numeric = "00A";
  recontime = 1; netname = "wickertest"; hidehostsuffix = "users.test";
  adminname = "wicker test"; adminemail = "nobody@localhost"; registeremail = "nobody@localhost";
  auth = none; mta = "/bin/true"; loglevel = {{ admin; error; info; network; wallops; }};
  maxlogins = 5; maxusers = 5; mdlimit = 30; emaillimit = 100; emailtime = 300;
}};
uplink "irc.inspircd.test" {{
  host = "127.0.0.1"; port = {self.link_port};
  send_password = "{LINK_PASSWORD}"; receive_password = "{LINK_PASSWORD}";
}};
nickserv {{ nick = "NickServ"; user = "NickServ"; host = "services.test"; real = "Nickname Services"; }};
saslserv {{ nick = "SaslServ"; user = "SaslServ"; host = "services.test"; real = "SASL Services"; }};
logfile "{self.services_log}" {{ error; info; network; }};
general {{
  helpchan = "#help"; helpurl = "none"; verbose_wallops; join_chans; leave_chans;
  uflags = {{ hidemail; }}; cflags = {{ verbose; }}; flood_msgs = 100; flood_time = 10;
  ratelimit_uses = 100; ratelimit_period = 60; kline_time = 7; commit_interval = 5;
  default_clone_allowed = 5; default_clone_warn = 4; uplink_sendq_limit = 1048576;
  language = "en";
}};
""")
        os.chmod(directory, 0o755)
        os.chmod(os.path.join(directory, 'atheme'), 0o777)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), 'w') as f:
            f.write(text)

    def start(self):
        p = self.spawn(['inspircd', '--nofork', '--runasroot', '--config',
                        os.path.join(self.dir, 'inspircd.conf')], 'inspircd.out')
        wait_until('InspIRCd', lambda: listening(self.tls_port), proc=p)
        # Atheme will not run as root.
        atheme = os.path.join(self.dir, 'atheme')
        s = self.spawn(['atheme-services', '-n', '-c', os.path.join(atheme, 'atheme.conf'),
                        '-D', atheme, '-p', os.path.join(atheme, 'atheme.pid'),
                        '-l', os.path.join(atheme, 'atheme-main.log')],
                       'atheme.out', user='nobody')
        wait_until('the services to link', self.linked, proc=s)

    def linked(self):
        try:
            with open(os.path.join(self.dir, 'atheme', 'atheme-main.log'), errors='replace') as f:
                return 'finished synching with uplink' in f.read()
        except FileNotFoundError:
            return False

    def register(self, account, password):
        """Registers a services account through a plain client, as a
        user would."""
        c = Client(self.port, account)
        c.expect(' 001 ')
        c.send('PRIVMSG NickServ :REGISTER %s %s@example.org' % (password, account))
        c.expect('registered', ' NOTICE %s :' % account)
        c.close()


class Client:
    """A plain IRC client on a raw socket."""

    def __init__(self, port, nick, tls_ca=None, password=None, source=None):
        """source: the loopback address to connect from, for servers that
        count the clients of one address."""
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=20,
                                             source_address=(source, 0) if source else None)
        if tls_ca:
            self.sock = ssl.create_default_context(cafile=tls_ca).wrap_socket(
                self.sock, server_hostname='127.0.0.1')
        self.buf = b''
        self.lines = []
        self.nick = nick
        if password:
            self.send('PASS ' + password)
        self.send('NICK ' + nick)
        self.send('USER %s 0 * :test client' % nick)

    def send(self, line):
        self.sock.sendall(line.encode() + b'\r\n')

    def expect(self, *words, seconds=20):
        """The first line (so far or later) that holds every word."""
        end = time.monotonic() + seconds
        seen = 0
        while True:
            for line in self.lines[seen:]:
                if all(w in line for w in words):
                    return line
            seen = len(self.lines)
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError('%s never got %r; got:\n%s' % (
                    self.nick, words, '\n'.join(self.lines)))
            self.sock.settimeout(left)
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError('%s: the server closed; got:\n%s' % (
                    self.nick, '\n'.join(self.lines)))
            self.buf += data
            *lines, self.buf = self.buf.split(b'\r\n')
            for line in lines:
                text = line.decode('utf-8', 'replace')
                if text.startswith('PING '):
                    self.send('PONG ' + text[5:])
                self.lines.append(text)

    def close(self):
        self.sock.close()


def main():
    if len(sys.argv) != 3 or sys.argv[1] != 'inspircd':
        sys.exit('usage: ircd.py inspircd DIR')
    directory = os.path.abspath(sys.argv[2])
    os.makedirs(directory, exist_ok=True)
    cert, key = make_certificate(directory)
    server = Inspircd(directory, cert, key)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.start()
        print('port %d\ntls %d\ncert %s' % (server.port, server.tls_port, cert), flush=True)
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == '__main__':
    main()
