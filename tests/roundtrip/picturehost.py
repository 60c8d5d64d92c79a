#!/usr/bin/env python3
"""A host of pictures over HTTPS for the browser tests, on a certificate
of its own in DIR: it prints "port N" once it listens, then one JSON line
for each request (path and the headers that tell about the page), and
stops when its standard input closes.

    /cat.png     a small PNG that other pages may read (CORS)
    /big.png     a PNG of over 5 MB, sent without a length
    /page.png    an HTML page under a picture's name
    /closed.png  a small PNG that other pages may not read
"""
import http.server
import json
import os
import ssl
import struct
import subprocess
import sys
import threading
import zlib


def png(width, height, pixel=None):
    """A PNG of one colour, or of noise (which does not compress)."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    row = lambda: b'\x00' + (pixel * width if pixel else os.urandom(3 * width))
    rows = b''.join(row() for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))


CAT = png(40, 30, b'\xd0\x40\x20')
BIG = png(1200, 1500)  # about 5.4 MB, a real picture all the same
FILES = {
    '/cat.png': ('image/png', CAT, True),
    '/big.png': ('image/png', BIG, True),
    '/page.png': ('text/html', b'<!doctype html><p>not a picture</p>', True),
    '/closed.png': ('image/png', CAT, False),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(json.dumps({'path': self.path, 'referer': self.headers.get('Referer'),
                          'cookie': self.headers.get('Cookie'), 'origin': self.headers.get('Origin')}),
              flush=True)
        kind, body, shared = FILES.get(self.path, ('text/plain', b'no such file', True))
        self.send_response(200 if self.path in FILES else 404)
        self.send_header('Content-Type', kind)
        if shared:
            self.send_header('Access-Control-Allow-Origin', '*')
        # The big one says no length: only its bytes tell its size.
        if body is not BIG:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the page stopped reading

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                    '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                    '-keyout', key, '-out', cert], check=True, capture_output=True)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print('port %d' % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == '__main__':
    main()
