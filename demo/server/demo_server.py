#!/usr/bin/env python3
"""The demo patch server: the launcher movie, a manifest and the game's files.

At start it builds a release into a temporary folder: the demo game and the
files of the content folder, each packed as a QuickLZ level-3 stream when
that makes it smaller. It listens on 127.0.0.1 only and prints "PORT <n>".

  GET /launcher.js, /<art>.png   the movie and its artwork (--movie-dir)
  GET /manifest.json             what the release holds and what to run
  GET /files/<name>[.qlz]        a game file, packed or as it is
  GET /login.html                the login page of launcher type 2 (--login-page),
                                 the configuration's LoginUrl

The manifest (JSON):
  {"version": 1,
   "files": [{"name": "data/welcome.txt",   relative path, forward slashes
              "size": 812,                   bytes of the installed file
              "md5": "<32 lower-case hex>",  digest of the installed file
              "compressed": true,            the download is a QuickLZ stream
              "downloadSize": 431,           bytes of the download
              "url": "http://127.0.0.1:<port>/files/data/welcome.txt.qlz"}, ...],
   "run": {"file": "demo_game.exe", "args": ["--seconds=5"]}}

Names are checked at start: the movie passes them through the launcher's
comma-separated commands, so only letters, digits and . _ - are allowed in
each part, and no part may be "." or "..".
"""

import argparse
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quicklz_pack  # noqa: E402

GAME_NAME = "demo_game.exe"
NAME_PART = re.compile(r"^[A-Za-z0-9_.-]+$")
# A file is shipped packed only when that saves at least this share.
MIN_SAVING = 0.05


class ReleaseError(Exception):
    pass


def check_name(name):
    parts = name.split("/")
    for part in parts:
        if not NAME_PART.match(part) or part in (".", ".."):
            raise ReleaseError("file name not allowed in a release: %r" % name)
    return name


def content_files(content_dir):
    """(name, path) of every file under content_dir, names with '/'."""
    found = []
    for root, dirs, files in os.walk(content_dir):
        dirs.sort()
        for file_name in sorted(files):
            path = os.path.join(root, file_name)
            name = os.path.relpath(path, content_dir).replace(os.sep, "/")
            found.append((check_name(name), path))
    return found


def build_release(game_exe, content_dir, release_dir):
    """Packs the files into release_dir; returns their manifest entries
    without URLs, each with the release file's path under "_path"."""
    sources = [(GAME_NAME, game_exe)] + content_files(content_dir)
    names = [name.lower() for name, _ in sources]
    if len(set(names)) != len(names):
        raise ReleaseError("two files of the release share a name")
    entries = []
    for name, path in sources:
        with open(path, "rb") as f:
            data = f.read()
        packed = quicklz_pack.pack(data)
        compressed = quicklz_pack.is_compressed(packed) and len(packed) <= len(data) * (1 - MIN_SAVING)
        served_name = name + ".qlz" if compressed else name
        served_path = os.path.join(release_dir, *served_name.split("/"))
        os.makedirs(os.path.dirname(served_path), exist_ok=True)
        with open(served_path, "wb") as f:
            f.write(packed if compressed else data)
        entries.append({
            "name": name,
            "size": len(data),
            "md5": hashlib.md5(data).hexdigest(),
            "compressed": compressed,
            "downloadSize": len(packed) if compressed else len(data),
            "_served": served_name,
            "_path": served_path,
        })
    return entries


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
    """What the handler serves: fixed once the server is listening."""

    def __init__(self, entries, port, movie_dir, login_page, missing, corrupt, game_seconds, file_seconds=0.0):
        self.file_seconds = file_seconds
        self.movie_dir = os.path.abspath(movie_dir)
        self.login_page = os.path.abspath(login_page)
        self.missing = set(missing)
        self.corrupt = set(corrupt)
        self.files = {}  # URL path -> (name, release file)
        manifest_files = []
        for entry in entries:
            url_path = "/files/" + urllib.parse.quote(entry["_served"])
            self.files[url_path] = (entry["name"], entry["_path"])
            public = {k: v for k, v in entry.items() if not k.startswith("_")}
            public["url"] = "http://127.0.0.1:%d%s" % (port, url_path)
            manifest_files.append(public)
        run_args = ["--seconds=%d" % game_seconds] if game_seconds is not None else []
        manifest = {"version": 1, "files": manifest_files, "run": {"file": GAME_NAME, "args": run_args}}
        self.manifest = json.dumps(manifest, indent=2).encode("ascii")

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
    server_version = "MorvaneDemo/1"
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
        if path == "/manifest.json":
            return self._send(200, "application/json", release.manifest, send_body)
        if path == "/login.html":
            with open(release.login_page, "rb") as f:
                return self._send(200, CONTENT_TYPES[".html"], f.read(), send_body)
        if path in release.files:
            name, file_path = release.files[path]
            if name in release.missing:
                return self._send(404, "text/plain", b"missing on purpose\n", send_body)
            with open(file_path, "rb") as f:
                data = f.read()
            if name in release.corrupt and data:
                data = data[:-1] + bytes([data[-1] ^ 0xFF])
            return self._send(200, "application/octet-stream", data, send_body, release.file_seconds)
        movie_file = release.movie_file(path) if path != "/" else None
        if movie_file:
            with open(movie_file, "rb") as f:
                data = f.read()
            content_type = CONTENT_TYPES.get(os.path.splitext(movie_file)[1], "application/octet-stream")
            return self._send(200, content_type, data, send_body)
        return self._send(404, "text/plain", b"not found\n", send_body)

    def _send(self, status, content_type, body, send_body, seconds=0.0):
        """Sends the body at once, or spread evenly over `seconds`."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if not send_body:
            return
        slices = PACE_SLICES if seconds > 0 else 1
        step = -(-len(body) // slices) or 1
        for start in range(0, len(body), step):
            self.wfile.write(body[start:start + step])
            self.wfile.flush()
            if seconds > 0:
                time.sleep(seconds / slices)

    def log_request(self, code="-", size="-"):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write("%s %s %s\n" % (self.command, self.path, code))
            self.log_file.flush()

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


def stop_on_signal(signum, frame):
    """SIGTERM ends the server as Ctrl+C does, so the release is removed."""
    raise KeyboardInterrupt()


def parse_args(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    demo = os.path.dirname(here)
    parser = argparse.ArgumentParser(description="Serve the demo launcher movie and game release on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0, help="0 chooses a free port")
    parser.add_argument("--game-exe", required=True, help="the built demo_game.exe")
    parser.add_argument("--movie-dir", default=os.path.join(demo, "movie"))
    parser.add_argument("--login-page", default=os.path.join(demo, "login", "login.html"))
    parser.add_argument("--content-dir", default=os.path.join(demo, "content"))
    parser.add_argument("--missing", action="append", default=[], metavar="NAME",
                        help="answer 404 for this game file (repeatable)")
    parser.add_argument("--corrupt", action="append", default=[], metavar="NAME",
                        help="serve this game file with its last byte flipped (repeatable)")
    parser.add_argument("--game-seconds", type=int, default=None, help="the game closes itself after N seconds")
    parser.add_argument("--file-seconds", type=float, default=0.0,
                        help="spread each game file's body over this many seconds, so the patch can be watched")
    parser.add_argument("--log", help="one line per request: method, path, status")
    parser.add_argument("--write-config", metavar="INSTALL_DIR", help="write config.txt for the launcher there")
    parser.add_argument("--launcher-type", type=int, default=1, choices=(1, 2),
                        help="in config.txt: 1 starts as the QQ Game Hall does, 2 shows the login page first")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    release_dir = tempfile.mkdtemp(prefix="morvane-release-")
    log_file = None
    try:
        try:
            entries = build_release(args.game_exe, args.content_dir, release_dir)
        except (OSError, ReleaseError, ValueError) as error:
            print("demo_server: %s" % error, file=sys.stderr)
            return 2
        names = {entry["name"] for entry in entries}
        for name in args.missing + args.corrupt:
            if name not in names:
                print("demo_server: not a file of the release: %s" % name, file=sys.stderr)
                return 2

        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
        server.daemon_threads = True
        port = server.server_address[1]
        if args.log:
            log_file = open(args.log, "a", encoding="utf-8")
        Handler.log_file = log_file
        Handler.release = Release(entries, port, args.movie_dir, args.login_page, args.missing, args.corrupt,
                                  args.game_seconds, args.file_seconds)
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
        shutil.rmtree(release_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
