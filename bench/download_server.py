#!/usr/bin/env python3
"""Loopback HTTP server for scripts/bench-download.sh.

GET /<bytes> answers 200 with a body of that many bytes, sent from one
pre-made 1 MiB block, so the server costs little next to its clients.
Listens on 127.0.0.1 only, at a port of the system's choice, which it prints
as its first line; serves until killed or until its lifetime ends.
Usage: download_server.py [lifetime seconds]
"""
import http.server
import sys
import threading

# The tests' pattern: not periodic at small powers of two.
BLOCK = bytes((i * 7 + i // 251) & 0xFF for i in range(1 << 20))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        try:
            size = int(self.path.lstrip("/"))
        except ValueError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        block = memoryview(BLOCK)
        left = size
        while left > 0:
            n = min(left, len(block))
            self.wfile.write(block[:n])
            left -= n

    def log_message(self, *args):
        pass


def main():
    lifetime = float(sys.argv[1]) if len(sys.argv) > 1 else 600.0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Timer(lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
