#!/usr/bin/env python3
"""The demo patch server: the launcher movie and a signed game release.

The release is a folder made by `morvane-publish publish`: given with
--release-dir, or published at start into a temporary folder from the demo
game and the content folder, signed with the demo key. The movie folder is
copied at start into a temporary folder where `morvane-publish sign` signs
every movie (.js) with the same key: the launcher runs a movie from the
network only with its signature. The server listens on 127.0.0.1 only and
prints "PORT <n>".

  GET /launcher.js, /<art>.png   the movie and its artwork (--movie-dir)
  GET /launcher.js.sig           the movie's detached signature
  GET /manifest.json             the release's signed manifest
  GET /manifest.json.sig         its detached signature
  GET /manifest.json.zst         the manifest packed (format 2)
  GET /manifest.json.from-<v>.zst  the manifest packed against version v's (format 2)
  GET /releases/<v>/manifest.json(.sig|.zst)  a version's own manifest, signature, packed manifest
  GET /files/<sha256>.qlz        a packed game file, by content address (format 1)
  GET /chunks/<sha256>.zst       a chunk of the game files, by content address (format 2)
  GET /login.html                the login page of launcher type 2 (--login-page),
                                 the configuration's LoginUrl

Packed files are answered with their ETag and honour a single byte range
(If-Range with the ETag), so that the movie's downloads can continue after a
restart. Fault modes for the tests: --missing and --corrupt name a game file
of the manifest whose packed file (format 2: each of its chunks) is answered
with 404 or with its last byte flipped; --cut and --stall name a game file
and a byte count: the first answer for its packed file (or each chunk)
stops after that many body bytes and closes the connection (cut) or keeps
it open without sending more until the client gives up (stall); --endless
names a game file (its packed file or chunks), or manifest.json (and its
packed copy), answered with a body without a length that never ends (as long
as the client takes it), as a hostile server might.
"""

import argparse
import http.server
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

GAME_NAME = "demo_game.exe"
NAME_PART = re.compile(r"^[A-Za-z0-9_.-]+$")
PACKED_PATH = re.compile(r"^/files/([0-9a-f]{64})\.qlz$|^/chunks/([0-9a-f]{64})\.zst$")
VERSIONED_PATH = re.compile(r"^/releases/[1-9][0-9]{0,15}/manifest\.json(\.sig|\.zst)?$")
TOP_MANIFEST_PATHS = ("/manifest.json", "/manifest.json.sig", "/manifest.json.zst")
DELTA_PATH = re.compile(r"^/manifest\.json\.from-[1-9][0-9]{0,15}\.zst$")
RANGE = re.compile(r"^bytes=(\d+)-$")
FAULT = re.compile(r"^(.+):(\d+)$")
# How long a stalled answer waits for the client to give up.
LONGEST_STALL_SECONDS = 120
# The most an endless answer sends to a client that never gives up.
ENDLESS_LIMIT = 4 << 30


class ReleaseError(Exception):
    pass


def publish(publisher, game_exe, content_dir, key, version, release_dir):
    """Publishes the demo game and the content folder into release_dir."""
    game_dir = tempfile.mkdtemp(prefix="morvane-game-")
    try:
        shutil.copytree(content_dir, game_dir, dirs_exist_ok=True)
        shutil.copy(game_exe, os.path.join(game_dir, GAME_NAME))
        result = subprocess.run([publisher, "publish", game_dir, release_dir, "--key", key,
                                 "--version", str(version), "--run", GAME_NAME],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise ReleaseError("morvane-publish failed: " + result.stderr.strip())
    finally:
        shutil.rmtree(game_dir, ignore_errors=True)


def signed_movies(publisher, movie_dir, key):
    """A temporary copy of the movie folder with FILE.sig beside each movie."""
    signed_dir = tempfile.mkdtemp(prefix="morvane-movie-")
    try:
        shutil.copytree(movie_dir, signed_dir, dirs_exist_ok=True)
        for name in sorted(os.listdir(signed_dir)):
            if not name.endswith(".js"):
                continue
            result = subprocess.run([publisher, "sign", os.path.join(signed_dir, name), "--key", key],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if result.returncode != 0:
                raise ReleaseError("morvane-publish sign failed: " + result.stderr.strip())
    except BaseException:
        shutil.rmtree(signed_dir, ignore_errors=True)
        raise
    return signed_dir


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ReleaseError("not a PNG file: %s" % path)
    return struct.unpack(">II", head[16:24])


def write_config(install_dir, port, movie_dir, launcher_type):
    width, height = png_size(os.path.join(movie_dir, "panel.png"))
    config = {
        "LauncherType": launcher_type,
        "LauncherCaption": "Morvane",
        "SwfUrl": "http://127.0.0.1:%d/launcher.js" % port,
        "LoginUrl": "http://127.0.0.1:%d/login.html" % port,
        "FlashMode": 0,
        "ShowBorder": False,
        "LauncherSize": {"Width": width, "Height": height},
    }
    os.makedirs(install_dir, exist_ok=True)
    with open(os.path.join(install_dir, "config.txt"), "w", encoding="ascii") as f:
        json.dump(config, f, indent=2)
        f.write("\n")


class Release:
    """What the handler serves: the release folder, read at every request
    (a test may publish a new release into it while the server runs)."""

    def __init__(self, release_dir, movie_dir, login_page, missing, corrupt, file_seconds, cut=(), stall=(),
                 endless=()):
        self.release_dir = os.path.abspath(release_dir)
        self.movie_dir = os.path.abspath(movie_dir)
        self.login_page = os.path.abspath(login_page)
        self.file_seconds = file_seconds
        manifest = self.manifest()
        # A game file's packed file (format 1) or chunks (format 2), by digest.
        digests = {entry["path"]: ({entry["packedSha256"]} if "packedSha256" in entry
                                   else {chunk[2] for chunk in entry["chunks"]})
                   for entry in manifest["files"]}

        def digests_of(name):
            if name not in digests:
                raise ReleaseError("not a file of the release: %s" % name)
            return digests[name]

        self.missing = set().union(*(digests_of(name) for name in missing))
        self.corrupt = set().union(*(digests_of(name) for name in corrupt))
        self.endless_manifest = "manifest.json" in endless
        self.endless = set().union(*(digests_of(name) for name in endless if name != "manifest.json"))
        # Packed file digest -> (fault word, body bytes before it), until its first answer.
        self.faults = {}
        for word, options in (("cut", cut), ("stall", stall)):
            for option in options:
                match = FAULT.match(option)
                if not match:
                    raise ReleaseError("not NAME:BYTES: %s" % option)
                for digest in digests_of(match.group(1)):
                    self.faults[digest] = (word, int(match.group(2)))
        self.faults_lock = threading.Lock()

    def take_fault(self, digest):
        """The fault planned for this packed file's answer, once."""
        with self.faults_lock:
            return self.faults.pop(digest, None)

    def manifest(self):
        with open(os.path.join(self.release_dir, "manifest.json"), encoding="ascii") as f:
            return json.load(f)

    def release_file(self, url_path):
        """The release folder's file for the manifest, its signature or a packed file."""
        if (url_path in TOP_MANIFEST_PATHS or VERSIONED_PATH.match(url_path) or DELTA_PATH.match(url_path)
                or PACKED_PATH.match(url_path)):
            path = os.path.join(self.release_dir, *url_path[1:].split("/"))
            return path if os.path.isfile(path) else None
        return None

    def movie_file(self, url_path):
        """The movie folder's file for /<name>, or None; no subfolders."""
        name = urllib.parse.unquote(url_path[1:])
        if not NAME_PART.match(name) or name in (".", ".."):
            return None
        path = os.path.join(self.movie_dir, name)
        return path if os.path.isfile(path) else None


CONTENT_TYPES = {".js": "application/javascript", ".png": "image/png", ".json": "application/json",
                 ".html": "text/html"}


PACE_SLICES = 20


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "MorvaneDemo/2"
    protocol_version = "HTTP/1.1"
    release = None
    log_file = None
    log_lock = threading.Lock()

    def do_GET(self):
        self._answer(send_body=True)

    def do_HEAD(self):
        self._answer(send_body=False)

    def _answer(self, send_body):
        path = urllib.parse.urlsplit(self.path).path
        release = self.release
        if path == "/login.html":
            with open(release.login_page, "rb") as f:
                return self._send(200, CONTENT_TYPES[".html"], f.read(), send_body)
        packed = PACKED_PATH.match(path)
        digest = packed and (packed.group(1) or packed.group(2))
        if digest and digest in release.missing:
            return self._send(404, "text/plain", b"missing on purpose\n", send_body)
        endless_manifest = path in ("/manifest.json", "/manifest.json.zst") and release.endless_manifest
        if (digest and digest in release.endless) or endless_manifest:
            return self._send_endless(send_body)
        release_file = release.release_file(path)
        if release_file:
            with open(release_file, "rb") as f:
                data = f.read()
            if not packed:
                return self._send(200, "application/octet-stream", data, send_body)
            if digest in release.corrupt and data:
                data = data[:-1] + bytes([data[-1] ^ 0xFF])
            return self._send_packed(digest, data, send_body)
        movie_file = release.movie_file(path) if path != "/" else None
        if movie_file:
            with open(movie_file, "rb") as f:
                data = f.read()
            content_type = CONTENT_TYPES.get(os.path.splitext(movie_file)[1], "application/octet-stream")
            return self._send(200, content_type, data, send_body)
        return self._send(404, "text/plain", b"not found\n", send_body)

    def _send_packed(self, digest, data, send_body):
        """A packed file, or its rest from a byte offset when the request
        asks for a range and its If-Range is the file's ETag."""
        etag = '"%s"' % digest
        fault = self.release.take_fault(digest) if send_body else None
        wanted = RANGE.match(self.headers.get("Range", ""))
        if_range = self.headers.get("If-Range")
        if wanted and (if_range is None or if_range == etag) and int(wanted.group(1)) < len(data):
            start = int(wanted.group(1))
            headers = {"ETag": etag, "Content-Range": "bytes %d-%d/%d" % (start, len(data) - 1, len(data))}
            return self._send(206, "application/octet-stream", data[start:], send_body, self.release.file_seconds,
                              headers, fault)
        return self._send(200, "application/octet-stream", data, send_body, self.release.file_seconds,
                          {"ETag": etag}, fault)

    def _send(self, status, content_type, body, send_body, seconds=0.0, headers=None, fault=None):
        """Sends the body at once, or spread evenly over `seconds`; the
        bytes sent go to the request log. A fault ("cut" or "stall", body
        bytes before it) ends the answer early."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Accept-Ranges", "bytes")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.body_bytes = 0
        if not send_body:
            return
        slices = PACE_SLICES if seconds > 0 else 1
        step = -(-len(body) // slices) or 1
        end = min(fault[1], len(body)) if fault else len(body)
        try:
            for start in range(0, end, step):
                self.wfile.write(body[start:min(start + step, end)])
                self.wfile.flush()
                self.body_bytes += min(start + step, end) - start
                if seconds > 0:
                    time.sleep(seconds / slices)
            if fault:
                self.close_connection = True
                if fault[0] == "stall":
                    # Readable once the client closes the connection.
                    select.select([self.connection], [], [], LONGEST_STALL_SECONDS)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            self._log_line(status)

    def _send_endless(self, send_body):
        """A body without a length that goes on until the client gives up
        (or after ENDLESS_LIMIT bytes, so that a client that never does
        cannot keep the server busy for ever)."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self.body_bytes = 0
        block = b"\0" * 65536
        try:
            while send_body and self.body_bytes < ENDLESS_LIMIT:
                self.wfile.write(block)
                self.body_bytes += len(block)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            self._log_line(200)

    def _log_line(self, code):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write("%s %s %s %d\n" % (self.command, self.path, code, self.body_bytes))
            self.log_file.flush()

    def log_request(self, code="-", size="-"):
        pass  # one line per answer, written when its body has been sent

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


def stop_on_signal(signum, frame):
    """SIGTERM ends the server as Ctrl+C does, so the release is removed."""
    raise KeyboardInterrupt()


def parse_args(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    demo = os.path.dirname(here)
    parser = argparse.ArgumentParser(description="Serve the demo launcher movie and a signed game release on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0, help="0 chooses a free port")
    parser.add_argument("--release-dir", help="serve this release folder (made by morvane-publish)")
    parser.add_argument("--publisher", required=True,
                        help="the morvane-publish program that signs the movies and, without --release-dir, "
                             "publishes --game-exe and --content-dir at start")
    parser.add_argument("--game-exe", help="the built demo_game.exe")
    parser.add_argument("--content-dir", default=os.path.join(demo, "content"))
    parser.add_argument("--key", default=os.path.join(demo, "keys", "demo.key"), help="the release key")
    parser.add_argument("--version", type=int, default=1, help="the release's version")
    parser.add_argument("--movie-dir", default=os.path.join(demo, "movie"))
    parser.add_argument("--login-page", default=os.path.join(demo, "login", "login.html"))
    parser.add_argument("--missing", action="append", default=[], metavar="NAME",
                        help="answer 404 for this game file's packed file (repeatable)")
    parser.add_argument("--corrupt", action="append", default=[], metavar="NAME",
                        help="serve this game file's packed file with its last byte flipped (repeatable)")
    parser.add_argument("--cut", action="append", default=[], metavar="NAME:BYTES",
                        help="close the connection after this many body bytes of the first answer for this game "
                             "file's packed file (repeatable)")
    parser.add_argument("--stall", action="append", default=[], metavar="NAME:BYTES",
                        help="after this many body bytes of the first answer for this game file's packed file, "
                             "send nothing more until the client gives up (repeatable)")
    parser.add_argument("--endless", action="append", default=[], metavar="NAME",
                        help="answer this game file's packed file, or manifest.json, with a body without a length "
                             "that never ends (repeatable)")
    parser.add_argument("--file-seconds", type=float, default=0.0,
                        help="spread each packed file's body over this many seconds, so the patch can be watched")
    parser.add_argument("--log", help="one line per request: method, path, status, body bytes sent")
    parser.add_argument("--write-config", metavar="INSTALL_DIR", help="write config.txt for the launcher there")
    parser.add_argument("--launcher-type", type=int, default=1, choices=(1, 2, 20),
                        help="in config.txt: 1 starts as the QQ Game Hall does, 2 shows the login page first, "
                             "20 shows the movie at once, as a publisher's own launcher started from its shortcut")
    args = parser.parse_args(argv)
    if not args.release_dir and not args.game_exe:
        parser.error("give --release-dir or --game-exe")
    return args


def main(argv=None):
    args = parse_args(argv)
    temporary = None
    movie_dir = None
    log_file = None
    try:
        try:
            release_dir = args.release_dir
            if not release_dir:
                temporary = release_dir = tempfile.mkdtemp(prefix="morvane-release-")
                publish(args.publisher, args.game_exe, args.content_dir, args.key, args.version, release_dir)
            movie_dir = signed_movies(args.publisher, args.movie_dir, args.key)
            release = Release(release_dir, movie_dir, args.login_page, args.missing, args.corrupt,
                              args.file_seconds, args.cut, args.stall, args.endless)
        except (OSError, ReleaseError, ValueError, KeyError) as error:
            print("demo_server: %s" % error, file=sys.stderr)
            return 2

        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
        server.daemon_threads = True
        port = server.server_address[1]
        if args.log:
            log_file = open(args.log, "a", encoding="utf-8")
        Handler.log_file = log_file
        Handler.release = release
        if args.write_config:
            write_config(args.write_config, port, args.movie_dir, args.launcher_type)

        signal.signal(signal.SIGTERM, stop_on_signal)
        print("PORT %d" % port, flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()
        return 0
    finally:
        if log_file:
            log_file.close()
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
        if movie_dir:
            shutil.rmtree(movie_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
