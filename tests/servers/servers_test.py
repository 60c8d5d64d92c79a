#!/usr/bin/python3
"""wicker.cgi through a real web server, over raw HTTP/1.1, as `cmake
--install` of the build puts it and the page in a scratch prefix.

Usage: servers_test.py SERVER BUILD_DIR TEST_PROGRAM   (SERVER: lighttpd,
apache-cgid, apache-cgi or nginx; TEST_PROGRAM: the build with a 500 ms
keep-alive)
"""
import html.parser
import os
import pwd
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webserver import NGINX_USER, SERVER_USER, Server, as_root, own_users, read_text, uid_of  # noqa: E402

KIND = BUILD = TEST_PROGRAM = None
SERVER = TMP = INSTALLED = DONE = None
TOKEN = 'k3y-Of-the-net'
LOG = b'one\ntwo \xc3\xa9\n'          # 4 + 7 bytes
HANG = 5                               # seconds: longer means the server holds bytes back
KEEPALIVE = 0.5                        # seconds: the test program's interval
# Where the program's failure lines go: mod_cgid sends them to the server's
# global error log, not the site's.
FAILURE_LOG = {'lighttpd': 'cgi.log', 'apache-cgid': 'httpd-error.log', 'apache-cgi': 'error.log',
               'nginx': 'error.log'}


class Reply:
    """One response read off a raw socket, decoding chunks as they come."""

    def __init__(self, sock):
        self.sock = sock
        self.raw = b''
        self.body = b''
        self.status = None
        self.headers = {}
        self.chunked = False
        self.complete = False
        self.closed = False

    def wait(self, cond, timeout=HANG):
        deadline = time.monotonic() + timeout
        while not cond(self) and not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                break
            except ConnectionError:
                data = b''
            if not data:
                self.closed = True
            self.raw += data
            self.parse()
        return cond(self)

    def parse(self):
        if self.status is None:
            end = self.raw.find(b'\r\n\r\n')
            if end < 0:
                return
            lines = self.raw[:end].decode('latin-1').split('\r\n')
            self.raw = self.raw[end + 4:]
            self.status = int(lines[0].split()[1])
            for line in lines[1:]:
                name, value = line.split(':', 1)
                self.headers[name.strip().lower()] = value.strip()
            self.chunked = self.headers.get('transfer-encoding', '').lower() == 'chunked'
        if not self.chunked:
            self.body += self.raw
            self.raw = b''
            self.complete = self.closed or len(self.body) == int(self.headers.get('content-length', -1))
            return
        while not self.complete:
            end = self.raw.find(b'\r\n')
            if end < 0:
                return
            size = int(self.raw[:end].split(b';')[0], 16)
            if size == 0:
                self.complete = True
                return
            if len(self.raw) < end + 2 + size + 2:
                return
            self.body += self.raw[end + 2:end + 2 + size]
            self.raw = self.raw[end + 2 + size + 2:]

    def close(self):
        self.sock.close()


def request(path, headers=(), body=None, server=None, tls=None):
    """Sends one request to `server` (the module's by default), over TLS to
    its HTTPS port when `tls` is a client context; a POST when there is a
    body."""
    server = server or SERVER
    port = server.tls_port if tls else server.port
    sock = socket.create_connection(('127.0.0.1', port), timeout=HANG)
    if tls:
        sock = tls.wrap_socket(sock, server_hostname='127.0.0.1')
    method = 'POST' if body is not None else 'GET'
    lines = ['%s %s HTTP/1.1' % (method, path), 'Host: 127.0.0.1:%d' % port, 'Connection: close']
    lines += ['%s: %s' % h for h in headers]
    if body is not None:
        lines += ['Content-Type: application/x-www-form-urlencoded', 'Content-Length: %d' % len(body)]
    sock.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode() + (body or b''))
    return Reply(sock)


def stream(network, last_id=None, server=None, tls=None, post=False):
    """A stream request: the token in the query, or with `post` in the body,
    as the page sends it."""
    headers = [('Accept', 'text/event-stream')]
    if last_id:
        headers.append(('Last-Event-ID', last_id))
    query = 'network=%s&auth=%s' % (network, TOKEN)
    if post:
        return request('/wicker.cgi', headers, query.encode(), server=server, tls=tls)
    return request('/wicker.cgi?' + query, headers, server=server, tls=tls)


def has(n):
    return lambda r: len(r.body) >= n


def head_seen(r):
    return r.status is not None


# What every answer of the program carries, whichever server sends it.
PROGRAM_HEADERS = {'cache-control': 'no-store', 'x-content-type-options': 'nosniff', 'x-accel-buffering': 'no'}


class MetaPolicy(html.parser.HTMLParser):
    """The Content-Security-Policy of a page's <meta> element."""
    policy = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'meta' and (attrs.get('http-equiv') or '').lower() == 'content-security-policy':
            self.policy = attrs['content']


def directives(policy):
    """A policy as {directive: sorted sources}."""
    out = {}
    for part in policy.split(';'):
        words = part.split()
        if words:
            out[words[0]] = sorted(words[1:])
    return out


def setUpModule():
    global SERVER, TMP, INSTALLED, DONE
    DONE = own_users()
    TMP = tempfile.TemporaryDirectory(prefix='wicker-%s-' % KIND)
    os.chmod(TMP.name, 0o755)
    INSTALLED = os.path.join(TMP.name, 'usr')
    subprocess.run(['cmake', '--install', BUILD, '--prefix', INSTALLED], check=True, stdout=subprocess.DEVNULL)
    os.mkdir(os.path.join(TMP.name, 'site'))
    SERVER = Server(KIND, None, os.path.join(TMP.name, 'site'), prefix=INSTALLED)
    print('\nserver: ' + SERVER.version(), file=sys.stderr)
    SERVER.start()


def tearDownModule():
    SERVER.stop()
    TMP.cleanup()
    DONE()


class ServerCase(unittest.TestCase):
    """Helpers over `server`: the module's server unless a class starts its
    own in setUpClass."""
    server = None
    tls = None

    @property
    def srv(self):
        return self.server or SERVER

    def network(self, logs=None, current='log1'):
        name = self.id().rsplit('.', 1)[-1]
        return name, self.srv.add_network(name, TOKEN, logs or {'log1': LOG}, current)

    def open_stream(self, network, last_id=None, post=False):
        r = stream(network, last_id, self.srv, self.tls, post)
        self.addCleanup(r.close)
        return r

    def complete(self, path, headers=(), body=None):
        r = request(path, headers, body, server=self.srv, tls=self.tls)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(lambda r: r.complete), self.srv.error_logs())
        return r

    def assertStreamHead(self, r):
        self.assertTrue(r.wait(head_seen), 'no response head\n' + self.srv.error_logs())
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers.get('content-type'), 'text/event-stream')
        self.assertNotIn('content-length', r.headers)
        self.assertNotIn('content-encoding', r.headers)

    def assertMessage(self, r, want):
        r.wait(has(len(want)))
        self.assertEqual(r.body, want, self.srv.error_logs())

    def append(self, path, data):
        with open(path, 'ab') as f:
            f.write(data)


def own_server(cls, program=None, **options):
    """Starts a server of this kind for the class alone, of `program` or
    else of the installed one; it stops with the class."""
    tmp = tempfile.TemporaryDirectory(prefix='wicker-%s-' % KIND)
    if not program:
        options['prefix'] = INSTALLED
    cls.server = Server(KIND, program, tmp.name, **options)
    cls.addClassCleanup(tmp.cleanup)
    cls.server.start()
    cls.addClassCleanup(cls.server.stop)


class Through(ServerCase):

    def test_first_stream_is_the_whole_current_file(self):
        name, _ = self.network({'log1': b'old\n', 'log2': LOG}, 'log2')
        r = self.open_stream(name)
        self.assertStreamHead(r)
        self.assertMessage(r, b'data: one\ndata: two \xc3\xa9\nid: log2/11\n\n')

    def test_resume_from_last_event_id(self):
        name, _ = self.network({'log1': b'old\n', 'log2': LOG}, 'log2')
        r = self.open_stream(name, 'log1/0')
        self.assertStreamHead(r)
        self.assertMessage(r, b'data: old\nid: log1/4\n\n')
        r = self.open_stream(name, 'log2/4')
        self.assertStreamHead(r)
        self.assertMessage(r, b'data: two \xc3\xa9\nid: log2/11\n\n')

    def test_quiet_stream_gets_its_head_then_appended_lines(self):
        name, d = self.network()
        r = self.open_stream(name, 'log1/11')
        self.assertStreamHead(r)
        self.assertEqual(r.body, b'')
        self.append(os.path.join(d, 'log1'), b'three\n')
        self.assertMessage(r, b'data: three\nid: log1/17\n\n')
        self.append(os.path.join(d, 'log1'), b'four\nfive\n')
        self.assertMessage(r, b'data: three\nid: log1/17\n\ndata: four\ndata: five\nid: log1/27\n\n')

    def test_wrong_token_is_refused(self):
        name, _ = self.network()
        for query in ('network=%s&auth=wrong' % name, 'network=%s&auth=%s%%20' % (name, TOKEN)):
            r = request('/wicker.cgi?' + query)
            self.addCleanup(r.close)
            self.assertTrue(r.wait(lambda r: r.complete), SERVER.error_logs())
            self.assertEqual((r.status, r.headers.get('content-type'), r.body),
                             (200, 'text/plain', b'NO: Invalid authtok\n'))

    def test_urlencoded_post_queues_one_command(self):
        name, d = self.network()
        body = ('network=%s&auth=%s&type=command&target=%%23chat&text=caf%%C3%%A9+%%26+100%%25'
                % (name, TOKEN)).encode()
        r = request('/wicker.cgi', body=body)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(lambda r: r.complete), SERVER.error_logs())
        self.assertEqual((r.status, r.headers.get('content-type'), r.body), (200, 'text/plain', b'OK\n'))
        files = os.listdir(os.path.join(d, 'outq'))
        self.assertEqual(len(files), 1, files)
        self.assertRegex(files[0], r'^cgi\.[1-9][0-9]*$')
        with open(os.path.join(d, 'outq', files[0]), 'rb') as f:
            self.assertEqual(f.read(), b'PRIVMSG #chat :caf\xc3\xa9 & 100%\n')

    def test_failure_line_lands_in_the_server_log(self):
        r = request('/wicker.cgi?network=absent&auth=x')
        self.addCleanup(r.close)
        r.wait(lambda r: r.complete)
        print('answer to a failure: %s' % r.status, file=sys.stderr)
        self.assertIn(r.status, (500, 502))
        want = 'open networks/absent/authtok: no such file or directory'
        # The file the deployment notes name for each server.
        log = os.path.join(SERVER.logs, FAILURE_LOG[KIND])
        self.assertTrue(wait_until(lambda: os.path.exists(log) and want in read_text(log), HANG),
                        SERVER.error_logs())

    def test_departed_client_leaves_no_process(self):
        name, d = self.network()
        r = self.open_stream(name, 'log1/11')
        self.assertStreamHead(r)
        self.assertEqual(len(SERVER.cgi_processes(d)), 1)
        r.close()
        if KIND == 'lighttpd':
            # The server ends the CGI at once; no log line is needed.
            self.assertTrue(wait_until(lambda: not SERVER.cgi_processes(d), 1.0))
            return
        # The other servers notice the departure only when the stream writes.
        for n in range(3):
            self.append(os.path.join(d, 'log1'), b'line %d\n' % n)
            if wait_until(lambda: not SERVER.cgi_processes(d), 1.0):
                return
        self.fail('stream process still there after three log lines')

    def test_only_the_exact_url_reaches_the_program(self):
        """No other URL runs the program or returns its bytes, a token, or a
        file beside the program, however it is spelt."""
        name, _ = self.network()
        with open(os.path.join(SERVER.app, 'wicker.cgi.bak'), 'w') as f:
            f.write('old copy, token %s\n' % TOKEN)
        probes = ['/wicker.cgi/', '/wicker.cgi%2F', '/wicker.cgi/networks/{n}/authtok', '/wicker.cgi.bak',
                  '/wicker.cgi%2ebak', '/wicker.cgi/.', '/networks/{n}/authtok', '/app/networks/{n}/authtok',
                  '/../app/networks/{n}/authtok', '/%2e%2e/app/networks/{n}/authtok', '/.%2e/app/wicker.cgi',
                  '/%2e%2e%2fapp%2fnetworks%2f{n}%2fauthtok', '/wicker.cgi/%2e%2e/wicker.cgi.bak',
                  '/wicker.cgi/..%2f..%2fapp%2fnetworks%2f{n}%2fauthtok', '/wicker.cgi%00.bak']
        for probe in probes:
            path = probe.format(n=name) + '?network=%s&auth=%s' % (name, TOKEN)
            with self.subTest(path):
                r = request(path)
                self.addCleanup(r.close)
                r.wait(lambda r: r.complete)
                # The program answers everything with 200.
                self.assertIsNotNone(r.status)
                self.assertNotEqual(r.status, 200, r.body[:200])
                self.assertNotIn(b'\x7fELF', r.body)
                self.assertNotIn(TOKEN.encode(), r.body)

    def test_access_logs_hold_no_token(self):
        name, d = self.network()
        r = self.open_stream(name)
        self.assertStreamHead(r)
        r.close()
        body = ('network=%s&auth=%s&type=command&target=x&text=hi' % (name, TOKEN)).encode()
        for r in (request('/wicker.cgi', body=body), request('/wicker.cgi/?network=%s&auth=%s' % (name, TOKEN)),
                  request('/last-of-%s' % name)):
            self.addCleanup(r.close)
            r.wait(lambda r: r.complete)
        logs = [os.path.join(SERVER.logs, n) for n in os.listdir(SERVER.logs) if 'access' in n]
        self.assertTrue(logs, os.listdir(SERVER.logs))

        def text():
            return ''.join(read_text(p) for p in logs)
        # Servers may write their access log a little later.
        self.assertTrue(wait_until(lambda: '/last-of-' + name in text(), HANG), text())
        self.assertIn('/wicker.cgi', text())
        self.assertNotIn(TOKEN, text())


    def test_program_answers_carry_their_headers(self):
        name, _ = self.network()
        answers = [
            ('stream', lambda: self.open_stream(name)),
            ('stream posted', lambda: self.open_stream(name, post=True)),
            ('refusal', lambda: request('/wicker.cgi?network=%s&auth=wrong' % name)),
            ('command', lambda: request('/wicker.cgi', body=('network=%s&auth=%s&type=command&target=x&text=hi'
                                                              % (name, TOKEN)).encode())),
        ]
        for what, send in answers:
            with self.subTest(what):
                r = send()
                self.addCleanup(r.close)
                self.assertTrue(r.wait(head_seen), SERVER.error_logs())
                self.assertEqual(r.status, 200)
                self.assertEqual({k: r.headers.get(k) for k in PROGRAM_HEADERS}, PROGRAM_HEADERS)
                self.assertNotIn('content-security-policy', r.headers)

    def test_page_carries_its_headers(self):
        """The page's own <meta> policy, and frame-ancestors, which only a
        header can set; a charset on its text."""
        finder = MetaPolicy()
        finder.feed(read_text(os.path.join(SERVER.page, 'index.html')))
        self.assertIsNotNone(finder.policy, 'index.html has no policy of its own')
        want = dict(directives(finder.policy), **{'frame-ancestors': ["'none'"]})
        types = {'/': 'text/html', '/index.html': 'text/html', '/js/app.js': 'javascript', '/style.css': 'text/css'}
        for path, kind in types.items():
            with self.subTest(path):
                r = self.complete(path)
                self.assertEqual(r.status, 200)
                self.assertEqual(directives(r.headers.get('content-security-policy', '')), want)
                self.assertEqual(r.headers.get('referrer-policy'), 'no-referrer')
                self.assertEqual(r.headers.get('x-content-type-options'), 'nosniff')
                self.assertIn(kind, r.headers.get('content-type'))
                self.assertRegex(r.headers.get('content-type'), r';\s*charset=utf-8$')
                self.assertNotIn('strict-transport-security', r.headers)

    def test_cgi_runs_as_a_user_of_its_own(self):
        """Not as the www-data that every other site of a Debian host runs
        as: the program's processes are wicker-web's, and nginx's workers,
        which never read a token, stay www-data."""
        if not as_root():
            self.skipTest('the servers switch users only when started as root')
        name, d = self.network()
        r = self.open_stream(name)
        self.assertStreamHead(r)
        pids = SERVER.cgi_processes(d)
        self.assertEqual(len(pids), 1)
        self.assertEqual(pwd.getpwuid(uid_of(pids[0])).pw_name, SERVER_USER)
        if KIND == 'nginx':
            master = SERVER.procs[-1].pid
            workers = [int(p) for p in os.listdir('/proc') if p.isdigit() and ppid_of(int(p)) == master]
            self.assertTrue(workers, 'no nginx worker')
            self.assertEqual({pwd.getpwuid(uid_of(p)).pw_name for p in workers}, {NGINX_USER})

class PostedStreams(ServerCase):
    """A server of its own, whose logs hold only what these requests left."""

    @classmethod
    def setUpClass(cls):
        own_server(cls)

    def test_streams_posted_leave_no_token_in_any_log(self):
        """The page POSTs its stream with the token in the body: then no
        log of any server holds it, not even nginx's error lines, which
        quote the request line of a stream that fails."""
        name, d = self.network()
        r = self.open_stream(name, 'log1/4', post=True)
        self.assertStreamHead(r)
        self.assertMessage(r, b'data: two \xc3\xa9\nid: log1/11\n\n')
        r.close()
        failed = stream('absent-' + name, server=self.srv, post=True)
        self.addCleanup(failed.close)
        failed.wait(lambda r: r.complete)
        self.assertIn(failed.status, (500, 502))
        want = 'open networks/absent-%s/authtok: no such file or directory' % name
        log = os.path.join(self.srv.logs, FAILURE_LOG[KIND])
        self.assertTrue(wait_until(lambda: os.path.exists(log) and want in read_text(log), HANG),
                        self.srv.error_logs())
        if KIND == 'nginx':
            self.assertIn('request: "POST /wicker.cgi HTTP/1.1"', read_text(log))
        self.assertNotIn(TOKEN, self.srv.error_logs())


class DebianScriptDirectory(ServerCase):
    """Debian's own CGI mapping, /cgi-bin/ to lib/cgi-bin on every site,
    added to the server: the installed program is not there to run."""

    @classmethod
    def setUpClass(cls):
        snippet = {'lighttpd': '/etc/lighttpd/conf-available/10-cgi.conf',
                   'apache-cgid': '/etc/apache2/conf-available/serve-cgi-bin.conf',
                   'apache-cgi': '/etc/apache2/conf-available/serve-cgi-bin.conf'}.get(KIND)
        if not snippet:
            raise unittest.SkipTest('nginx maps no script directory by default')
        if not os.path.exists(snippet):
            raise unittest.SkipTest('no %s here' % snippet)
        text = read_text(snippet).replace('/usr/lib/cgi-bin', os.path.join(INSTALLED, 'lib', 'cgi-bin'))
        # lighttpd.conf loads mod_cgi already.
        text = text.replace('server.modules += ( "mod_cgi" )', '')
        own_server(cls, extra=text)

    def test_cgi_bin_runs_nothing(self):
        name, _ = self.network()
        self.assertFalse(os.path.exists(os.path.join(INSTALLED, 'lib', 'cgi-bin')))
        r = self.complete('/cgi-bin/wicker.cgi?network=%s&auth=%s' % (name, TOKEN))
        # Refused (Apache) or not found (lighttpd): the program, which
        # answers everything with 200, never ran.
        self.assertIn(r.status, (403, 404))


class KeepAlive(ServerCase):
    """The test build of the program, whose quiet streams write a comment
    every half second."""

    @classmethod
    def setUpClass(cls):
        own_server(cls, TEST_PROGRAM)

    def test_quiet_stream_gets_comments_between_messages(self):
        name, d = self.network()
        r = self.open_stream(name, 'log1/11')
        self.assertStreamHead(r)
        self.assertTrue(r.wait(lambda r: r.body.count(b':\n') >= 2), r.body)
        self.append(os.path.join(d, 'log1'), b'three\n')
        self.assertTrue(r.wait(lambda r: b'id: log1/17\n\n' in r.body), r.body)
        self.assertRegex(r.body, rb'^(:\n)+data: three\nid: log1/17\n\n(:\n)*$')

    def test_departed_client_stream_ends_within_two_keepalives(self):
        """With no log line to write, only the keep-alive finds that the
        browser has gone."""
        name, d = self.network()
        r = self.open_stream(name, 'log1/11')
        self.assertStreamHead(r)
        self.assertTrue(r.wait(lambda r: b':\n' in r.body), r.body)
        self.assertEqual(len(self.srv.cgi_processes(d)), 1)
        r.close()
        gone = time.monotonic()
        self.assertTrue(wait_until(lambda: not self.srv.cgi_processes(d), 10), 'stream process still there')
        took = time.monotonic() - gone
        print('departed stream gone after %.2f s' % took, file=sys.stderr)
        # Ended by the second keep-alive after the departure at the latest:
        # before a third one would be due.
        self.assertLess(took, 3 * KEEPALIVE)


def spare_uid():
    """A uid that no account and no process has, so that holding all its
    inotify instances disturbs nobody."""
    taken = {p.pw_uid for p in pwd.getpwall()}
    for pid in os.listdir('/proc'):
        try:
            with open('/proc/%s/status' % pid) as f:
                taken.update(int(l.split()[1]) for l in f if l.startswith('Uid:'))
        except (OSError, ValueError):
            pass
    return next(u for u in range(61000, 65000) if u not in taken)


# Runs as the server's user: takes inotify instances until the kernel
# refuses one, says how many it holds, and keeps them until stdin closes.
HOLDER = r"""
import ctypes, errno, os, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
libc = ctypes.CDLL(None, use_errno=True)
n = 0
while libc.inotify_init1(os.O_CLOEXEC) >= 0:
    n += 1
print(n, errno.errorcode[ctypes.get_errno()], flush=True)
sys.stdin.read()
"""


class NoInotifyLeft(ServerCase):
    """The server runs as a user of its own whose every inotify instance a
    helper holds: the streams have to follow their logs without one."""

    @classmethod
    def setUpClass(cls):
        if KIND != 'lighttpd':
            raise unittest.SkipTest('lighttpd only')
        if not as_root():
            raise unittest.SkipTest('needs root, to run the server as a user of its own')
        with open('/proc/sys/fs/inotify/max_user_instances') as f:
            limit = int(f.read())
        if limit > 100000:
            raise unittest.SkipTest('%d inotify instances per user are too many to take' % limit)
        uid = spare_uid()
        own_server(cls, user=uid)
        cls.holders = []
        # One holder may run out of descriptors before the user runs out of
        # instances: start more until one gets none.
        while not cls.holders or cls.holders[-1][1] > 0:
            p = subprocess.Popen(['/usr/bin/python3', '-c', HOLDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, user=uid, group=uid, extra_groups=[])
            n, err = p.stdout.readline().split()
            cls.holders.append((p, int(n), err))
            cls.addClassCleanup(p.wait)
            cls.addClassCleanup(p.stdout.close)
            cls.addClassCleanup(p.stdin.close)
        print('helper holds %d inotify instances' % sum(h[1] for h in cls.holders), file=sys.stderr)

    def test_streams_beyond_the_limit_get_their_lines(self):
        self.assertEqual(self.holders[-1][2], 'EMFILE')
        name, d = self.network()
        streams = [self.open_stream(name) for _ in range(3)]
        first = b'data: one\ndata: two \xc3\xa9\nid: log1/11\n\n'
        for r in streams:
            self.assertStreamHead(r)
            self.assertMessage(r, first)
        pids = self.srv.cgi_processes(d)
        self.assertEqual(len(pids), 3)
        self.assertFalse([p for p in pids if holds_inotify(p)], 'a stream got an inotify instance after all')
        self.append(os.path.join(d, 'log1'), b'three\n')
        for r in streams:
            self.assertMessage(r, first + b'data: three\nid: log1/17\n\n')


def ppid_of(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            return next(int(l.split()[1]) for l in f if l.startswith('PPid:'))
    except OSError:
        return None  # gone meanwhile


def holds_inotify(pid):
    fds = '/proc/%d/fd' % pid
    return any(os.readlink(os.path.join(fds, fd)) == 'anon_inode:inotify' for fd in os.listdir(fds))


class Https(ServerCase):
    """Each server with its https.conf and a certificate of its own."""

    @classmethod
    def setUpClass(cls):
        own_server(cls, https=True)
        cls.tls = ssl.create_default_context(cafile=os.path.join(cls.server.conf, 'cert.pem'))

    def test_stream_and_command_over_https(self):
        name, d = self.network()
        r = self.open_stream(name)
        self.assertStreamHead(r)
        self.assertMessage(r, b'data: one\ndata: two \xc3\xa9\nid: log1/11\n\n')
        body = ('network=%s&auth=%s&type=command&target=x&text=hi' % (name, TOKEN)).encode()
        r = request('/wicker.cgi', body=body, server=self.server, tls=self.tls)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(lambda r: r.complete))
        self.assertEqual((r.status, r.body), (200, b'OK\n'))
        self.assertEqual(len(os.listdir(os.path.join(d, 'outq'))), 1)

    def test_https_speaks_http2(self):
        """Offered both, the server takes HTTP/2, but for Apache under
        prefork, where mod_http2 does not run."""
        tls = ssl.create_default_context(cafile=os.path.join(self.server.conf, 'cert.pem'))
        tls.set_alpn_protocols(['h2', 'http/1.1'])
        with socket.create_connection(('127.0.0.1', self.server.tls_port), timeout=HANG) as sock:
            with tls.wrap_socket(sock, server_hostname='127.0.0.1') as s:
                self.assertEqual(s.selected_alpn_protocol(), 'http/1.1' if KIND == 'apache-cgi' else 'h2')

    def test_https_answers_carry_strict_transport_security(self):
        name, _ = self.network()
        for path in ('/', '/wicker.cgi?network=%s&auth=wrong' % name):
            with self.subTest(path):
                r = self.complete(path)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers.get('strict-transport-security'), 'max-age=31536000')
        self.assertEqual(r.headers.get('cache-control'), 'no-store')

    def test_plain_http_only_redirects(self):
        if KIND != 'lighttpd':
            self.skipTest("the operator's own HTTPS set-up")
        name, d = self.network()
        query = '/wicker.cgi?network=%s&auth=%s' % (name, TOKEN)
        body = ('network=%s&auth=%s&type=command&target=x&text=hi' % (name, TOKEN)).encode()
        for path, body in ((query, None), ('/wicker.cgi', body), ('/', None)):
            with self.subTest(path, post=body is not None):
                r = request(path, body=body, server=self.server)
                self.addCleanup(r.close)
                r.wait(lambda r: r.complete)
                self.assertEqual(r.status, 308)
                self.assertEqual(r.headers.get('location'), 'https://127.0.0.1:%d%s' % (self.server.tls_port, path))
        self.assertEqual(os.listdir(os.path.join(d, 'outq')), [])

    def test_https_listens_where_http_does(self):
        if KIND != 'lighttpd':
            self.skipTest("the operator's own HTTPS set-up")
        for port in (self.server.port, self.server.tls_port):
            socket.create_connection(('127.0.0.1', port), timeout=HANG).close()
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(('127.0.0.2', port), timeout=HANG)


def wait_until(cond, timeout):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


if __name__ == '__main__':
    KIND, BUILD, TEST_PROGRAM = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
