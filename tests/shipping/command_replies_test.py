#!/usr/bin/env python3
"""The launcher's command replies, 64-bit against the shipped 32-bit build:
the real launcher of each build plays the same signed movie
(command_replies.js) in the same Wine prefix (the 32-bit one, which runs
both), from a drive letter mapped to a fresh folder of its own; the movie
sends the information, file, download, digest, signature and QuickLZ
commands one after another and logs every reply. The replies of both runs
must be the same once what legitimately differs between two runs (process
ids, the launch time, progress counts and speeds, the free space of a shared
disk, the process's architecture) is masked, and must hold what Python
computes itself: the digests, the bytes read back, the downloaded and
unpacked files on the disk.

Exits 77 (skipped) with the reason when this machine runs no 32-bit Windows
programs (scripts/wine32-setup.sh --check)."""

import argparse
import glob
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

OPTIONS = None  # set in main()
SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = os.environ.get("MORVANE_WINEPREFIX32", os.path.expanduser("~/.cache/morvane-wine/prefix32"))
# Emulated 32-bit code is slow: the whole movie takes a minute or two there.
RUN_TIMEOUT = 900
LAUNCH_ARGUMENTS = "PID=DEMO"  # a hall start without identity: no launch report
PAYLOAD_SIZE = 384 * 1024
PACE_SLICES = 20
PACE_SECONDS = 1.0  # each download spread over this long, so that progress shows
ALL_BYTES = bytes(range(256))


def md5_of(data):
    return hashlib.md5(data).hexdigest()


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


class Files:
    """What the server serves and the test expects: a random payload and its
    signature by the demo key, and a compressible text packed as QuickLZ by
    the native publisher's format 1 (one stream a file) and published as a
    chunked release (format 2) for the update engine."""

    def __init__(self, folder):
        generator = random.Random(20261216)
        self.payload = bytes(generator.getrandbits(8) for _ in range(PAYLOAD_SIZE))
        words = ["morvane", "patch", "chunk", "launcher", "release", "mirror", "digest", "movie", "32", "64"]
        self.text = "".join("%06d %s\n" % (i, " ".join(generator.choice(words) for _ in range(8)))
                            for i in range(6000)).encode("ascii")
        key = os.path.join(OPTIONS.source, "demo", "keys", "demo.key")

        payload_path = os.path.join(folder, "payload.bin")
        with open(payload_path, "wb") as f:
            f.write(self.payload)
        self.run_publisher(["sign", payload_path, "--key", key])
        with open(payload_path + ".sig", "rb") as f:
            self.signature = f.read()

        game = os.path.join(folder, "game")
        release = os.path.join(folder, "release")
        os.makedirs(game)
        with open(os.path.join(game, "data.txt"), "wb") as f:
            f.write(self.text)
        self.run_publisher(["publish", game, release, "--key", key, "--version", "1", "--format", "1",
                            "--run", "data.txt"])
        with open(os.path.join(release, "manifest.json")) as f:
            (entry,) = json.load(f)["files"]
        with open(os.path.join(release, entry["packed"]), "rb") as f:
            self.packed = f.read()
        if len(self.packed) >= len(self.text) // 2:
            raise RuntimeError("the text was not packed: %d of %d bytes" % (len(self.packed), len(self.text)))
        self.release = os.path.join(folder, "chunked")
        self.run_publisher(["publish", game, self.release, "--key", key, "--version", "1", "--run", "data.txt"])
        with open(os.path.join(self.release, "manifest.json")) as f:
            (entry,) = json.load(f)["files"]
        self.chunks = entry["chunks"]
        if len(self.chunks) < 2:
            raise RuntimeError("the chunked release has %d chunk" % len(self.chunks))

        with open(os.path.join(HERE, "command_replies.js"), encoding="utf-8") as f:
            body = f.read()
        self.movie_path = os.path.join(folder, "commands.js")
        self.movie_body = body

    def sign_movie(self, root):
        """The movie for a run from the drive root (same for both runs), signed."""
        smoke = {"root": root, "payloadSize": len(self.payload), "payloadSha256": sha256_of(self.payload)}
        with open(self.movie_path, "w", encoding="utf-8") as f:
            f.write("var SMOKE = %s;\n" % json.dumps(smoke))
            f.write(self.movie_body)
        self.run_publisher(["sign", self.movie_path, "--key",
                            os.path.join(OPTIONS.source, "demo", "keys", "demo.key")])
        with open(self.movie_path, "rb") as f:
            movie = f.read()
        with open(self.movie_path + ".sig", "rb") as f:
            return movie, f.read()

    @staticmethod
    def run_publisher(arguments):
        subprocess.run([OPTIONS.publisher] + arguments, check=True, stdout=subprocess.DEVNULL)


class Server:
    """A loopback HTTP server of the test: the movie, its signature and the
    downloads, the downloads' bodies spread over PACE_SECONDS."""

    def __init__(self, documents, paced, release):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                name = urllib.parse.urlsplit(self.path).path.lstrip("/")
                body = documents.get(name)
                # "release/<path>": the chunked release's folder.
                parts = name.split("/")
                if parts[0] == "release" and len(parts) > 1 and ".." not in parts:
                    path = os.path.join(release, *parts[1:])
                    if os.path.isfile(path):
                        with open(path, "rb") as f:
                            body = f.read()
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("ETag", '"%s"' % sha256_of(body)[:16])
                self.end_headers()
                slices = PACE_SLICES if name in paced else 1
                step = -(-len(body) // slices)
                try:
                    for start in range(0, len(body), step):
                        self.wfile.write(body[start:start + step])
                        self.wfile.flush()
                        if slices > 1:
                            time.sleep(PACE_SECONDS / slices)
                except (BrokenPipeError, ConnectionResetError):
                    self.close_connection = True

            def log_message(self, format, *args):  # noqa: A002 - the base class's name
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def documents_folder():
    found = [d for d in sorted(glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "Documents")))
             if os.sep + "Public" + os.sep not in d]
    if not found:
        raise RuntimeError("no Documents folder in the Wine prefix %s" % PREFIX)
    return found[0]


def user_log_path():
    folder = os.path.join(documents_folder(), "vasklog")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "log.txt")


def free_drive_letter():
    """A drive letter no link of the prefix takes: each run maps it to its own
    folder, so the movie's file commands reach nothing else (Z: is the whole
    Linux file system)."""
    for letter in "qrstuvwxy":
        if not os.path.lexists(os.path.join(PREFIX, "dosdevices", letter + ":")):
            return letter
    raise RuntimeError("no free drive letter in %s/dosdevices" % PREFIX)


class Run:
    """One run of a launcher to its end: its exit code, the movie's log lines,
    the files it left in its folder."""

    def __init__(self, arch, launcher, letter, config):
        self.arch = arch
        self.folder = tempfile.mkdtemp(prefix="morvane-replies-%s-" % arch)
        shutil.copy(launcher, os.path.join(self.folder, "launcher.exe"))
        os.mkdir(os.path.join(self.folder, "game"))  # the update engine's game folder
        with open(os.path.join(self.folder, "config.txt"), "w", encoding="ascii") as f:
            json.dump(config, f, indent=2)
        link = os.path.join(PREFIX, "dosdevices", letter + ":")
        os.symlink(self.folder, link)
        log = user_log_path()
        open(log, "w").close()
        if arch == "i686":
            command = [os.path.join(OPTIONS.source, "scripts", "wine-run32")]
        else:
            # Wine's 64-bit loader in the same prefix (a 64-bit prefix with the 32-bit side).
            command = [os.path.join(OPTIONS.source, "scripts", "wine-run")]
        environment = dict(os.environ, WINEPREFIX=PREFIX, MORVANE_WINEPREFIX32=PREFIX)
        self.started_ms = int(time.time() * 1000)
        started = time.monotonic()
        try:
            process = subprocess.Popen(command + [os.path.join(self.folder, "launcher.exe"), LAUNCH_ARGUMENTS],
                                       cwd=self.folder, env=environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.code = process.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.code = None
        finally:
            os.remove(link)
        self.seconds = time.monotonic() - started
        self.ended_ms = int(time.time() * 1000)
        with open(log, encoding="latin-1") as f:
            self.log = f.read().splitlines()
        marker = "FlashLog: "
        self.lines = [line[line.index(marker) + len(marker):] for line in self.log if marker in line]
        self.files = {}
        for folder, _, names in os.walk(self.folder):
            for name in names:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, self.folder).replace(os.sep, "/")
                if relative not in ("launcher.exe", "config.txt"):
                    with open(path, "rb") as f:
                        self.files[relative] = f.read()

    def replies(self):
        """The movie's lines with each reply decoded."""
        result = []
        for line in self.lines:
            kind, _, text = line.partition(" ")
            if kind == "REPLY":
                result.append("REPLY " + urllib.parse.unquote(text))
            elif kind == "CALL":
                function, _, text = text.partition(" ")
                result.append("CALL %s %s" % (function, urllib.parse.unquote(text)))
            else:
                result.append(line)
        return result

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def progress_values(replies, prefix, path=None):
    """The numbers of each progress reply starting with prefix (for one path)."""
    values = []
    for reply in replies:
        if reply.startswith(prefix):
            fields = reply[len(prefix):].split(",")
            if path is None or fields[0] == path:
                values.append([int(v) for v in fields[(0 if path is None else 1):]])
    return values


def normalized(replies):
    """The replies with what differs between two runs masked: process ids,
    the launch time, the free space of a shared disk, and the progress
    replies' counts and speeds (consecutive progress replies of one download
    become one). Everything else stays as it is."""
    result = []
    for reply in replies:
        word, _, rest = reply.partition(",")
        fields = rest.split(",")
        if word == "REPLY GET_CURRENT_PROCESS_ID":
            reply = word + ",<pid>"
        elif word == "REPLY GET_MACADDR":
            reply = ",".join([word] + fields[:-1] + ["<launch time>"])
        elif word == "REPLY GET_PROCESS":
            # The machine's other programs (Wine's services, its helpers that
            # come and go) are checked apart; the launcher itself stays.
            own = ["<pid>?" + e.split("?", 1)[1] for e in rest.split("|") if e.endswith("?launcher.exe")]
            reply = word + "," + "|".join(own + ["<other programs>"])
        elif reply in ("REPLY GET_ENVIRONMENT,AMD64", "REPLY GET_ENVIRONMENT,x86"):
            reply = word + ",<architecture>"
        elif word == "REPLY FREE_SPACE":
            reply = ",".join([word] + fields[:-1] + ["<bytes>"])
        elif word == "REPLY FETCH_PROGRESS":
            # path, received, total, speed, attempt
            reply = ",".join([word, fields[0], "<progress>", fields[4]])
        elif reply.startswith("CALL UPDATE_PROGRESS "):
            reply = "CALL UPDATE_PROGRESS <progress>"
        elif word == "REPLY UPDATE_PROGRESS":
            # folder, phase (each reported as it starts), then counts and speed
            reply = ",".join([word, fields[0], fields[1], "<progress>"])
        elif word == "REPLY UPDATE_CHECK":
            # folder, version, installed, download, write, needed, free
            reply = ",".join([word] + fields[:-1] + ["<bytes>"])
        if not result or result[-1] != reply or "<progress>" not in reply:
            result.append(reply)
    return result


class CommandReplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="morvane-replies-")
        cls.files = Files(cls.work)
        letter = free_drive_letter()
        cls.root = letter.upper() + ":\\"
        movie, movie_signature = cls.files.sign_movie(cls.root)
        cls.server = Server({"commands.js": movie, "commands.js.sig": movie_signature,
                             "payload.bin": cls.files.payload, "payload.bin.sig": cls.files.signature,
                             "packed.qlz": cls.files.packed},
                            paced={"payload.bin", "packed.qlz"}, release=cls.files.release)
        config = {"LauncherType": 1, "LauncherCaption": "Morvane", "FlashMode": 0, "ShowBorder": False,
                  "SwfUrl": "http://127.0.0.1:%d/commands.js" % cls.server.port,
                  "LauncherSize": {"Width": 320, "Height": 200}}
        cls.runs = {}
        try:
            # The 64-bit build first, then the shipped one, one after the other
            # (a drive letter of the prefix is mapped for each).
            for arch, launcher in (("x86_64", OPTIONS.bin64), ("i686", OPTIONS.bin32)):
                cls.runs[arch] = Run(arch, os.path.join(launcher, "launcher.exe"), letter, config)
                print("%s launcher: exit %s after %.1f s, %d replies" % (
                    arch, cls.runs[arch].code, cls.runs[arch].seconds, len(cls.runs[arch].lines)),
                    file=sys.stderr)
        finally:
            cls.server.stop()

    @classmethod
    def tearDownClass(cls):
        for run in cls.runs.values():
            if not OPTIONS.keep:
                run.remove()
            else:
                print("kept: %s" % run.folder, file=sys.stderr)
        shutil.rmtree(cls.work, ignore_errors=True)

    def expected(self):
        """The normalized replies a launcher must give, in order: a text
        each, or a pattern where the machine decides (Windows version, MAC
        address, the process list's other programs)."""
        root, files = self.root, self.files
        with open(os.path.join(OPTIONS.source, "VERSION")) as f:
            version = f.read().split()[0]
        return [
            "SMOKE START",
            "REPLY GET_VERSION,1",
            re.compile(r"REPLY GET_WINDOWS_VER,\d+,\d+,\d+,2,\d+,\d+,\d+,1$"),
            re.compile(r"REPLY GET_MACADDR,[0-9A-F]{2}(:[0-9A-F]{2}){5},<launch time>$"),
            "REPLY GET_CURRENT_PROCESS_ID,<pid>",
            "REPLY GET_PROCESS,<pid>?launcher.exe|<other programs>",
            "REPLY GET_PARENT_FILE," + root,
            "REPLY GET_EXE_VER,%slauncher.exe,%s" % (root, version),
            "REPLY SET_ENVIRONMENT,1",
            "REPLY GET_ENVIRONMENT,a value with spaces",
            "REPLY GET_ENVIRONMENT,<architecture>",
            "REPLY FREE_SPACE,%s,<bytes>" % root,
            "REPLY WRITE_FILE,1",
            "REPLY READ_FILE," + ALL_BYTES.hex().upper(),
            "REPLY HAVE_FILE,%sbytes.bin" % root,
            "REPLY FILE_REPLACE_NAME,%sbytes.bin" % root,
            "REPLY NO_HAVE_FILE,%sbytes.bin" % root,
            "REPLY HAVE_FILE,%srenamed.bin" % root,
            "REPLY CALCULATE_MD5,%s,%srenamed.bin" % (md5_of(ALL_BYTES), root),
            "REPLY CALCULATE_SHA256,%s,%srenamed.bin" % (sha256_of(ALL_BYTES), root),
            "REPLY DELETE_FILE_SUCC,%srenamed.bin" % root,
            "REPLY DELETE_FILE_FAILTE,%srenamed.bin" % root,
            "REPLY CALCULATE_SHA256_FAILED,%srenamed.bin" % root,
            "REPLY FETCH_PROGRESS,%spayload.bin,<progress>,1" % root,
            "REPLY FETCH_DONE,%spayload.bin" % root,
            "REPLY FETCH_PROGRESS,%spayload.bin.sig,<progress>,1" % root,
            "REPLY FETCH_DONE,%spayload.bin.sig" % root,
            "REPLY VERIFY_SIGNATURE_COMPLETE,%spayload.bin" % root,
            "REPLY VERIFY_SIGNATURE_FAILED,%sconfig.txt,BAD_SIGNATURE" % root,
            "REPLY CALCULATE_SHA256,%s,%spayload.bin" % (sha256_of(files.payload), root),
            "REPLY CALCULATE_MD5,%s,%spayload.bin" % (md5_of(files.payload), root),
            "REPLY FETCH_PROGRESS,%smissing.bin,<progress>,1" % root,
            "REPLY FETCH_FAILED,%smissing.bin,NOT_FOUND" % root,
            "CALL UPDATE_PROGRESS <progress>",
            "REPLY LOADER_COMPLETE,%spacked.qlz" % root,
            "REPLY DECOMPRESS_COMPLETE,%spacked.qlz" % root,
            "REPLY CALCULATE_SHA256,%s,%sunpacked.bin" % (sha256_of(files.text), root),
            "REPLY CALCULATE_MD5,%s,%sunpacked.bin" % (md5_of(files.text), root),
            "REPLY DECOMPRESS_FAILTE,%spayload.bin.sig" % root,
            "REPLY RELEASE_STATE,%sgame,0" % root,
            # The packed bytes of its chunks to download, the file's bytes to write.
            re.compile(re.escape("REPLY UPDATE_CHECK,%sgame,1,0,%d,%d," % (
                root, sum(c[3] for c in files.chunks), len(files.text))) + r"\d+,<bytes>$"),
            "REPLY UPDATE_PROGRESS,%sgame,MANIFEST,<progress>" % root,
            "REPLY UPDATE_PROGRESS,%sgame,VERIFY,<progress>" % root,
            "REPLY UPDATE_PROGRESS,%sgame,COPY,<progress>" % root,
            "REPLY UPDATE_PROGRESS,%sgame,DOWNLOAD,<progress>" % root,
            "REPLY UPDATE_PROGRESS,%sgame,COMMIT,<progress>" % root,
            "REPLY UPDATE_DONE,%sgame,1" % root,
            "REPLY RELEASE_STATE,%sgame,1" % root,
            "SMOKE END",
        ]

    def assert_matches_expected(self, run):
        replies = normalized(run.replies())
        expected = self.expected()
        for index, (reply, wanted) in enumerate(zip(replies, expected)):
            if isinstance(wanted, str):
                self.assertEqual(reply, wanted, "reply %d of the %s launcher" % (index, run.arch))
            else:
                self.assertRegex(reply, wanted, "reply %d of the %s launcher" % (index, run.arch))
        self.assertEqual(len(replies), len(expected), replies[len(expected):] or expected[len(replies):])

    def test_both_builds_end_the_movie_and_give_the_same_replies(self):
        for arch, run in self.runs.items():
            self.assertEqual(run.code, 0, "%s launcher; its log's last lines: %s" % (arch, run.log[-15:]))
        self.assertEqual(normalized(self.runs["i686"].replies()), normalized(self.runs["x86_64"].replies()))

    def test_each_build_gives_the_expected_replies(self):
        for arch, run in self.runs.items():
            with self.subTest(arch=arch):
                self.assert_matches_expected(run)

    def test_what_normalizing_masks_is_still_right(self):
        root = self.root
        for arch, run in self.runs.items():
            with self.subTest(arch=arch):
                replies = run.replies()
                values = {r.split(",", 1)[0]: r.split(",")[1:] for r in replies if r.startswith("REPLY ")}
                # Each launcher is of its build: a 32-bit one runs as an x86 process.
                self.assertIn("REPLY GET_ENVIRONMENT," + {"x86_64": "AMD64", "i686": "x86"}[arch], replies)
                # The launcher's own process id is in the process list, under its name.
                # Every entry "id?name|"; Wine's service manager always runs.
                pid = values["REPLY GET_CURRENT_PROCESS_ID"][0]
                listed = values["REPLY GET_PROCESS"][0]
                self.assertRegex(listed, r"^([1-9][0-9]*\?[A-Za-z0-9_.-]+\.exe\|)+$")
                self.assertIn("%s?launcher.exe" % pid, listed.split("|"))
                self.assertIn("services.exe", [e.split("?")[-1] for e in listed.split("|")])
                # The launch time: milliseconds since 1970, within the run.
                launched = int(values["REPLY GET_MACADDR"][-1])
                self.assertLessEqual(run.started_ms - 1000, launched)
                self.assertLessEqual(launched, run.ended_ms + 1000)
                self.assertGreater(int(values["REPLY FREE_SPACE"][-1]), 0)
                # Progress: never beyond the whole, never backwards, the whole the file's size.
                for path, size in (("payload.bin", len(self.files.payload)),
                                   ("payload.bin.sig", len(self.files.signature))):
                    progress = progress_values(replies, "REPLY FETCH_PROGRESS,", root + path)
                    self.assertTrue(progress, path)
                    received = [p[0] for p in progress]
                    self.assertEqual(received, sorted(received), path)
                    for got, total, speed, attempt in progress:
                        self.assertIn(total, (-1, size), path)
                        self.assertTrue(0 <= got <= size and speed >= 0 and attempt == 1, (path, progress))
                # The engine's: downloaded and written never beyond their wholes,
                # which are those of the release; at the commit, all of it.
                engine = [[int(v) for v in r.split(",")[3:]] for r in replies
                          if r.startswith("REPLY UPDATE_PROGRESS,")]
                packed = sum(c[3] for c in self.files.chunks)
                for downloaded, to_download, written, to_write, _speed, _left in engine:
                    self.assertTrue(0 <= downloaded <= to_download and to_download in (0, packed), engine)
                    self.assertTrue(0 <= written <= to_write and to_write in (0, len(self.files.text)), engine)
                self.assertEqual(engine[-1][:4], [packed, packed, len(self.files.text), len(self.files.text)])
                plain = progress_values(replies, "CALL UPDATE_PROGRESS ")
                self.assertTrue(plain)
                self.assertEqual([p[0] for p in plain], sorted(p[0] for p in plain))
                for got, total in plain:
                    # 0 until the server's length is known.
                    self.assertIn(total, (0, len(self.files.packed)))
                    self.assertTrue(0 <= got <= len(self.files.packed), plain)

    def test_the_files_on_the_disk_are_what_the_replies_say(self):
        for arch, run in self.runs.items():
            with self.subTest(arch=arch):
                files = dict(run.files)
                files.pop("flash.ocx", None)  # the player module beside the launcher
                # A failed unpacking leaves its target empty.
                self.assertEqual(sorted(files), ["game/data.txt", "game/morvane-installed.json",
                                                 "game/morvane-installed.json.sig", "game/morvane-state.json",
                                                 "not-unpacked.bin", "packed.qlz", "payload.bin",
                                                 "payload.bin.sig", "unpacked.bin"])
                self.assertEqual(files["game/data.txt"], self.files.text)
                with open(os.path.join(self.files.release, "manifest.json"), "rb") as f:
                    self.assertEqual(files["game/morvane-installed.json"], f.read())
                self.assertEqual(json.loads(files["game/morvane-state.json"]), {"version": 1})
                self.assertEqual(files["payload.bin"], self.files.payload)
                self.assertEqual(files["payload.bin.sig"], self.files.signature)
                self.assertEqual(files["packed.qlz"], self.files.packed)
                self.assertEqual(files["unpacked.bin"], self.files.text)
                self.assertEqual(files["not-unpacked.bin"], b"")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the project's root")
    parser.add_argument("--bin64", required=True, help="the x86_64 build's program folder (launcher.exe)")
    parser.add_argument("--bin32", required=True, help="the i686 build's program folder (launcher.exe)")
    parser.add_argument("--publisher", required=True, help="the native morvane-publish program")
    parser.add_argument("--keep", action="store_true", help="keep the runs' folders")
    OPTIONS, rest = parser.parse_known_args()
    for path in (OPTIONS.publisher, os.path.join(OPTIONS.bin64, "launcher.exe"),
                 os.path.join(OPTIONS.bin32, "launcher.exe")):
        if not os.path.isfile(path):
            parser.error("no such file: %s" % path)
    check = subprocess.run([os.path.join(OPTIONS.source, "scripts", "wine32-setup.sh"), "--check"],
                           capture_output=True, text=True)
    if check.returncode != 0:
        print("skipped: 32-bit Windows programs cannot run here: %s" % (check.stdout + check.stderr).strip())
        sys.exit(SKIPPED)
    if not os.path.isfile(os.path.join(PREFIX, "system.reg")):
        parser.error("no Wine prefix %s: start a session first (wine_session_begin32 of "
                     "scripts/wine-session.sh)" % PREFIX)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
