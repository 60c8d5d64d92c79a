#!/usr/bin/python3
"""wicker.cgi through a real web server, over raw HTTP/1.1.

Usage: servers_test.py SERVER PROGRAM   (SERVER: lighttpd, apache-cgid,
apache-cgi or nginx)
"""
import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webserver import Server  # noqa: E402

KIND = PROGRAM = None
SERVER = TMP = None
TOKEN = 'k3y-Of-the-net'
LOG = b'one\ntwo \xc3\xa9\n'          # 4 + 7 bytes
HANG = 5                               # seconds: longer means the server holds bytes back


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


def request(path, headers=(), body=None):
    sock = socket.create_connection(('127.0.0.1', SERVER.port), timeout=HANG)
    method = 'POST' if body is not None else 'GET'
    lines = ['%s %s HTTP/1.1' % (method, path), 'Host: 127.0.0.1:%d' % SERVER.port, 'Connection: close']
    lines += ['%s: %s' % h for h in headers]
    if body is not None:
        lines += ['Content-Type: application/x-www-form-urlencoded', 'Content-Length: %d' % len(body)]
    sock.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode() + (body or b''))
    return Reply(sock)


def stream(network, last_id=None):
    headers = [('Accept', 'text/event-stream')]
    if last_id:
        headers.append(('Last-Event-ID', last_id))
    return request('/wicker.cgi?network=%s&auth=%s' % (network, TOKEN), headers)


def has(n):
    return lambda r: len(r.body) >= n


def head_seen(r):
    return r.status is not None


def setUpModule():
    global SERVER, TMP
    TMP = tempfile.TemporaryDirectory(prefix='wicker-%s-' % KIND)
    SERVER = Server(KIND, PROGRAM, TMP.name)
    print('\nserver: ' + SERVER.version(), file=sys.stderr)
    SERVER.start()


def tearDownModule():
    SERVER.stop()
    TMP.cleanup()


class Through(unittest.TestCase):
    def network(self, logs=None, current='log1'):
        name = self.id().rsplit('.', 1)[-1]
        return name, SERVER.add_network(name, TOKEN, logs or {'log1': LOG}, current)

    def open_stream(self, network, last_id=None):
        r = stream(network, last_id)
        self.addCleanup(r.close)
        return r

    def assertStreamHead(self, r):
        self.assertTrue(r.wait(head_seen), 'no response head\n' + SERVER.error_logs())
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers.get('content-type'), 'text/event-stream')
        self.assertNotIn('content-length', r.headers)
        self.assertNotIn('content-encoding', r.headers)

    def assertMessage(self, r, want):
        r.wait(has(len(want)))
        self.assertEqual(r.body, want, SERVER.error_logs())

    def append(self, path, data):
        with open(path, 'ab') as f:
            f.write(data)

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
        self.assertTrue(wait_until(lambda: want in SERVER.error_logs(), HANG), SERVER.error_logs())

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


def wait_until(cond, timeout):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


if __name__ == '__main__':
    KIND, PROGRAM = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
