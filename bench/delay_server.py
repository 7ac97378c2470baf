#!/usr/bin/env python3
"""Static file server for scripts/bench-update.sh that stands for a real
network: each request waits DELAY_MS before it is answered, as a round trip
to a distant server would. Serves ROOT on 127.0.0.1 at a port of the
system's choice, which it prints as its first line; HTTP/1.1 with
keep-alive, a thread per connection. Appends "<body bytes> <path>" to LOG
for each file it sends, before the body, so a client that has ended finds
its requests counted.
Usage: delay_server.py ROOT DELAY_MS LOG
"""
import functools
import http.server
import os
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A body's last segment is sent at once, not held for the client's
    # delayed acknowledgement: the delay is the only wait.
    disable_nagle_algorithm = True
    delay = 0.0
    log = None
    log_lock = threading.Lock()

    def do_GET(self):
        time.sleep(self.delay)
        super().do_GET()

    def copyfile(self, source, outputfile):
        with self.log_lock:
            self.log.write("%d %s\n" % (os.fstat(source.fileno()).st_size, self.path))
            self.log.flush()
        super().copyfile(source, outputfile)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    Handler.delay = int(sys.argv[2]) / 1000.0
    Handler.log = open(sys.argv[3], "a")
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
