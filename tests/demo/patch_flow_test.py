#!/usr/bin/env python3
"""The launcher's main job end to end: the real launcher under Wine plays the
default movie from the demo patch server, which serves a release signed by
morvane-publish; the movie installs, checks, repairs and starts the demo game,
and refuses releases it must not trust. Checked through the installed files,
the server's request log, the launcher's log and its exit code."""

import argparse
import ctypes
import glob
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

OPTIONS = None  # set in main()

# The Wine prefix the launcher runs in and the script that runs it there:
# the 64-bit build's (scripts/wine-run), or with --wine32 the 32-bit build's
# (scripts/wine-run32, its own prefix), which main() sets.
PREFIX = os.environ.get("MORVANE_WINEPREFIX", os.path.expanduser("~/.cache/morvane-wine/prefix64"))
RUNNER = "wine-run"
LAUNCH_ARGUMENTS = "PID=DEMO"  # a hall start without identity: no launch report
RUN_TIMEOUT = 180
# The demo game closes itself after this many seconds.
GAME_ENVIRONMENT = {"MORVANE_DEMO_SECONDS": "1"}


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def demo_key():
    return os.path.join(OPTIONS.source, "demo", "keys", "demo.key")


def sign(data, key_path):
    """The detached Ed25519 signature of data by the secret key (hex, as
    morvane-publish keygen writes it), through libsodium."""
    sodium = ctypes.CDLL("libsodium.so.23")
    if sodium.sodium_init() < 0:
        raise RuntimeError("libsodium did not start")
    with open(key_path) as f:
        secret = bytes.fromhex(f.read().strip())
    signature = ctypes.create_string_buffer(64)
    sodium.crypto_sign_detached(signature, None, data, ctypes.c_ulonglong(len(data)), secret)
    return signature.raw


class Release:
    """A release folder made by morvane-publish from the demo game and a copy
    of the demo content, which a test may change before publishing again."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="morvane-release-")
        self.game = tempfile.mkdtemp(prefix="morvane-game-")
        shutil.copytree(os.path.join(OPTIONS.source, "demo", "content"), self.game, dirs_exist_ok=True)
        shutil.copy(os.path.join(OPTIONS.bin, "demo_game.exe"), self.game)

    def publish(self, version, key=None, release_format=1, level=None):
        """Format 1 (whole packed files, which the movie updates file by
        file) unless told; format 2 goes through the launcher's update engine."""
        subprocess.run([OPTIONS.publisher, "publish", self.game, self.folder, "--key", key or demo_key(),
                        "--version", str(version), "--run", "demo_game.exe", "--format", str(release_format)] +
                       (["--level", str(level)] if level else []),
                       check=True, stdout=subprocess.DEVNULL)
        return self.manifest()

    def manifest(self):
        with open(os.path.join(self.folder, "manifest.json")) as f:
            return json.load(f)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.game, ignore_errors=True)


def user_log_path():
    documents = sorted(glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "Documents")))
    documents = [d for d in documents if not d.endswith(os.sep + "Public" + os.sep + "Documents")]
    if not documents:
        raise RuntimeError("no Documents folder in the Wine prefix " + PREFIX)
    folder = os.path.join(documents[0], "vasklog")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "log.txt")


class DemoServer:
    """The demo patch server on a free port of 127.0.0.1."""

    def __init__(self, install_dir, release_folder, missing=(), launcher_type=1, file_seconds=0.05, cut=(),
                 stall=(), port=0, endless=(), corrupt=()):
        self.log_path = os.path.join(tempfile.mkdtemp(prefix="demo-server-"), "requests.log")
        command = [sys.executable, os.path.join(OPTIONS.source, "demo", "server", "demo_server.py"),
                   "--port", str(port),
                   "--release-dir", release_folder,
                   # Signs the movie, which the launcher runs only signed.
                   "--publisher", OPTIONS.publisher,
                   # Bodies sent in slices, as the paced demo run sends them.
                   "--file-seconds", str(file_seconds),
                   "--log", self.log_path,
                   "--write-config", install_dir,
                   "--launcher-type", str(launcher_type)]
        for name in missing:
            command += ["--missing", name]
        for name in endless:
            command += ["--endless", name]
        for name in corrupt:
            command += ["--corrupt", name]
        for option, faults in (("--cut", cut), ("--stall", stall)):
            for name, byte_count in faults:
                command += [option, "%s:%d" % (name, byte_count)]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("PORT "):
            self.process.kill()
            raise RuntimeError("the demo server did not start: " + line)
        self.port = int(line.split()[1])

    def file_answers(self, folder="/files/"):
        """The packed files (or chunks) asked for since the last call: (path, status, body bytes sent)."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            lines = [line.split() for line in f if line.strip()]
        open(self.log_path, "w").close()
        return [(parts[1], parts[2], int(parts[3])) for parts in lines if parts[1].startswith(folder)]

    def chunk_requests(self):
        """The chunks asked for since the last call, as "path status"."""
        return ["%s %s" % (path, status) for path, status, _ in self.file_answers("/chunks/")]

    def file_requests(self):
        """The packed files asked for since the last call, as "path status"."""
        return ["%s %s" % (path, status) for path, status, _ in self.file_answers()]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        shutil.rmtree(os.path.dirname(self.log_path), ignore_errors=True)


class OwnDrive:
    """A drive letter of the prefix mapped to a folder (a link in its
    dosdevices). Wine shows a program started in that folder on that drive,
    so the movie's writes, renames and deletions by a wrong path can reach
    nothing but the folder: the drive Z: is the whole Linux file system."""

    def __init__(self, folder):
        dosdevices = os.path.join(PREFIX, "dosdevices")
        for letter in "qrstuvwxy":
            link = os.path.join(dosdevices, letter + ":")
            if not os.path.lexists(link):
                os.symlink(folder, link)
                self.link = link
                return
        raise RuntimeError("no free drive letter in " + dosdevices)

    def remove(self):
        os.remove(self.link)


class Install:
    """A game folder with a copy of the launcher, as a player has it, on a
    drive of its own."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="morvane-install-")
        self.drive = OwnDrive(self.path)
        shutil.copy(os.path.join(OPTIONS.bin, "launcher.exe"), self.path)

    def file(self, name):
        return os.path.join(self.path, *name.split("/"))

    def leftovers(self):
        """What an update that ended well must not leave: its staging folder,
        its journal, temporary files."""
        names = [name for name in ("morvane-staging", "morvane-journal.json") if os.path.exists(self.file(name))]
        for folder, _, files in os.walk(self.path):
            names += [f for f in files if ".download" in f or f.endswith((".unpacked", ".part", ".new"))]
        return names

    def game_files(self):
        """Every file of the game folder but the launcher's own (morvane-*),
        the launcher and its configuration, with its SHA-256."""
        files = {}
        for folder, folders, names in os.walk(self.path):
            if folder == self.path:
                folders[:] = [f for f in folders if not f.startswith("morvane-")]
                names = [n for n in names if not n.startswith("morvane-") and n not in ("launcher.exe", "config.txt")]
            for name in names:
                path = os.path.join(folder, name)
                files[os.path.relpath(path, self.path).replace(os.sep, "/")] = sha256_of(path)
        return files

    def remove(self):
        self.drive.remove()
        shutil.rmtree(self.path, ignore_errors=True)


def set_config(install, **values):
    """Sets keys of the install's config.txt (written by the demo server)."""
    path = install.file("config.txt")
    with open(path) as f:
        config = json.load(f)
    config.update(values)
    with open(path, "w") as f:
        json.dump(config, f, indent=2)


def close_launcher(force=False):
    """Closes the launcher's window as the desktop would (WM_CLOSE), or
    ends it at once as a crash or a power cut would (force). Wine's own
    64-bit taskkill reaches the 32-bit build's launcher too (its prefix is
    a 64-bit one), and starts natively where 32-bit programs are emulated."""
    environment = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
    subprocess.run(["/usr/lib/wine/wine64", "taskkill"] + (["/f"] if force else []) + ["/im", "launcher.exe"],
                   env=environment, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def click_movie(x, y):
    """A real click at the point x, y of the movie, through the X server's
    test extension: the launcher's window (the movie's 480 x 300 panel)
    shows centred on the screen."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(x11.XOpenDisplay(os.environ["DISPLAY"].encode()))
    if not display:
        raise RuntimeError("cannot open the display " + os.environ["DISPLAY"])
    try:
        left = (x11.XDisplayWidth(display, 0) - 480) // 2
        top = (x11.XDisplayHeight(display, 0) - 300) // 2
        xtst.XTestFakeMotionEvent(display, -1, left + x, top + y, 0)
        xtst.XTestFakeButtonEvent(display, 1, True, 0)
        xtst.XTestFakeButtonEvent(display, 1, False, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def screenshot(name):
    """The Xvfb screen, kept in the build's artefacts folder."""
    folder = os.path.join(os.path.dirname(OPTIONS.bin), "artefacts")
    os.makedirs(folder, exist_ok=True)
    screen = subprocess.run(["xwd", "-root", "-silent", "-display", os.environ["DISPLAY"]], check=True,
                            stdout=subprocess.PIPE).stdout
    subprocess.run(["convert", "xwd:-", os.path.join(folder, name)], input=screen, check=True)


def start_launcher(install, game_folder=None, environment=None, arguments=LAUNCH_ARGUMENTS):
    """Starts the install's launcher; the movie installs into the current
    folder, the install's own unless game_folder is given."""
    return subprocess.Popen([os.path.join(OPTIONS.source, "scripts", RUNNER),
                             os.path.join(install.path, "launcher.exe"), arguments],
                            cwd=game_folder or install.path,
                            env=dict(os.environ, **GAME_ENVIRONMENT, **(environment or {})),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def log_lines():
    """Every line of the launcher's log of this run."""
    try:
        with open(user_log_path(), encoding="latin-1") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def logged():
    """The movie's log lines of this run (the log is emptied before each run)."""
    try:
        with open(user_log_path(), encoding="latin-1") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    marker = "FlashLog: "
    return [line[line.index(marker) + len(marker):] for line in lines if marker in line]


class LauncherCase(unittest.TestCase):
    """Runs the real launcher in an install folder against a demo server."""

    def setUp(self):
        open(user_log_path(), "w").close()

    def run_launcher(self, install, timeout=RUN_TIMEOUT):
        """Runs the launcher to its end: it ends when the game it started ends."""
        open(user_log_path(), "w").close()
        launcher = start_launcher(install)
        try:
            code = launcher.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            launcher.kill()
            self.fail("the launcher did not end; movie log: %s" % logged())
        return code

    def wait_for_line(self, launcher, prefix):
        """Waits until the movie logs a line starting with prefix; the launcher keeps running."""
        deadline = time.time() + RUN_TIMEOUT
        while not any(line.startswith(prefix) for line in logged()):
            self.assertIsNone(launcher.poll(), "the launcher ended: %s" % logged())
            self.assertLess(time.time(), deadline, logged())
            time.sleep(0.5)

    def run_until_line(self, install, line):
        """Runs the launcher until its movie logs a line starting with line,
        then closes it as the player would."""
        open(user_log_path(), "w").close()
        launcher = start_launcher(install)
        try:
            self.wait_for_line(launcher, line)
        finally:
            self.close(launcher)

    def close(self, launcher):
        """The player closes the launcher."""
        try:
            close_launcher()
            self.assertEqual(launcher.wait(timeout=30), 0)
        finally:
            if launcher.poll() is None:
                launcher.kill()

    def new_release(self):
        release = Release()
        self.addCleanup(release.remove)
        return release

    def new_install(self):
        install = Install()
        self.addCleanup(install.remove)
        return install

    def start_server(self, install, release_folder, **options):
        server = DemoServer(install.path, release_folder, **options)
        self.addCleanup(server.stop)
        return server

    def assert_installed(self, install, manifest):
        for entry in manifest["files"]:
            path = install.file(entry["path"])
            self.assertTrue(os.path.exists(path), entry["path"])
            self.assertEqual(sha256_of(path), entry["sha256"], entry["path"])
        self.assertEqual(install.leftovers(), [])
        with open(install.file("morvane-state.json")) as f:
            self.assertEqual(json.load(f), {"version": manifest["version"]})



class PatchFlow(LauncherCase):
    def test_install_then_nothing_then_repair_then_a_new_release(self):
        install = self.new_install()
        release = self.new_release()
        manifest = release.publish(1)
        server = self.start_server(install, release.folder)
        packed = {entry["path"]: "/" + entry["packed"] for entry in manifest["files"]}

        # A fresh folder: every file comes once, the game runs and the launcher ends with it.
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, manifest)
        self.assertEqual(sorted(server.file_requests()), sorted("%s 200" % p for p in packed.values()))
        self.assertTrue(os.path.exists(install.file("played.txt")), logged())
        self.assertIn("Release installed: version 1", logged())
        self.assertIn("Release signature valid", logged())

        # Up to date: nothing is downloaded, the game runs again.
        os.remove(install.file("played.txt"))
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assertEqual(server.file_requests(), [])
        self.assertIn("All files are up to date or staged", logged())
        self.assertTrue(os.path.exists(install.file("played.txt")))

        # A damaged file: only that one comes again and is repaired.
        damaged = "data/welcome.txt"
        with open(install.file(damaged), "ab") as f:
            f.write(b"damage")
        os.remove(install.file("played.txt"))
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assertEqual(server.file_requests(), ["%s 200" % packed[damaged]])
        self.assert_installed(install, manifest)
        self.assertTrue(os.path.exists(install.file("played.txt")))

        # A second release changes one file: only that file comes.
        changed = "data/levels.txt"
        with open(os.path.join(release.game, "data", "levels.txt"), "ab") as f:
            f.write(b"a new level\n")
        second = release.publish(2)
        new_packed = next("/" + e["packed"] for e in second["files"] if e["path"] == changed)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assertEqual(server.file_requests(), ["%s 200" % new_packed])
        self.assert_installed(install, second)

    def test_a_missing_file_stops_the_update_and_keeps_what_is_good(self):
        install = self.new_install()
        release = self.new_release()
        manifest = release.publish(1)
        server = DemoServer(install.path, release.folder)
        self.assertEqual(self.run_launcher(install), 0, logged())
        server.stop()

        # The server has lost a file that the player's copy needs again.
        missing = "data/levels.txt"
        with open(install.file(missing), "ab") as f:
            f.write(b"older")
        older = sha256_of(install.file(missing))
        os.remove(install.file("played.txt"))
        server = self.start_server(install, release.folder, missing=[missing])

        open(user_log_path(), "w").close()
        launcher = start_launcher(install)
        try:
            self.wait_for_line(launcher, "Update failed: " + missing)
            # The error screen: what failed, why, and Retry.
            time.sleep(1)
            screenshot("default-movie-error.png")
        finally:
            self.close(launcher)
        entry = next(e for e in manifest["files"] if e["path"] == missing)
        self.assertEqual(server.file_requests(), ["/%s 404" % entry["packed"]])

        self.assertFalse(os.path.exists(install.file("played.txt")), "the game ran")
        self.assertEqual(sha256_of(install.file(missing)), older)
        for entry in manifest["files"]:
            if entry["path"] != missing:
                self.assertEqual(sha256_of(install.file(entry["path"])), entry["sha256"], entry["path"])
        self.assertFalse(os.path.exists(install.file("morvane-journal.json")))

    def test_retry_on_the_error_screen_starts_the_update_again(self):
        install = self.new_install()
        release = self.new_release()
        manifest = release.publish(1)
        missing = "data/levels.txt"
        server = self.start_server(install, release.folder, missing=[missing])
        launcher = start_launcher(install)
        try:
            self.wait_for_line(launcher, "Update failed: " + missing)
            not_installed = sorted("/%s 200" % e["packed"] for e in manifest["files"]
                                   if not os.path.exists(install.file(e["path"]))
                                   or sha256_of(install.file(e["path"])) != e["sha256"])
            # The server has the file again, at the same address.
            server.stop()
            server = self.start_server(install, release.folder, port=server.port)
            click_movie(84, 257)  # Retry
            self.assertEqual(launcher.wait(timeout=RUN_TIMEOUT), 0, logged())
        finally:
            if launcher.poll() is None:
                launcher.kill()
        self.assertEqual(logged().count("Update started"), 2, logged())
        self.assert_installed(install, manifest)
        self.assertTrue(os.path.exists(install.file("played.txt")), logged())
        # What the first try installed stays; only the rest comes.
        self.assertEqual(sorted(server.file_requests()), not_installed)


def signatures(folder):
    """The manifest's signature files: its version's, and the one beside it."""
    with open(os.path.join(folder, "manifest.json")) as f:
        version = json.load(f)["version"]
    return [os.path.join(folder, "releases", str(version), "manifest.json.sig"),
            os.path.join(folder, "manifest.json.sig")]


def resign(folder, change, edit_text=None):
    """Changes the manifest's JSON with change(manifest), and then its text
    with edit_text(text) if given, and signs it again with the demo key:
    only the launcher's reading of the manifest can refuse it."""
    path = os.path.join(folder, "manifest.json")
    with open(path) as f:
        manifest = json.load(f)
    change(manifest)
    text = json.dumps(manifest, indent=2)
    data = (edit_text(text) if edit_text else text).encode("ascii")
    with open(path, "wb") as f:
        f.write(data)
    for signature in signatures(folder):
        with open(signature, "wb") as f:
            f.write(sign(data, demo_key()))


def flip_last_byte(path):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:-1] + bytes([data[-1] ^ 0xFF]))


def name_first_file(path):
    def change(manifest):
        manifest["files"][0]["path"] = path
    return change


def another_key():
    folder = tempfile.mkdtemp(prefix="morvane-key-")
    subprocess.run([OPTIONS.publisher, "keygen", os.path.join(folder, "other.key")], check=True,
                   stdout=subprocess.DEVNULL)
    return folder, os.path.join(folder, "other.key")


class Refusals(LauncherCase):
    """Releases the movie must not install: each is refused with its message
    on the screen and in the log, nothing on disk changes and the game does
    not start."""

    def snapshot(self, install):
        """The game folder with the launcher's records of it; the staging
        folder may keep work for the next start."""
        files = install.game_files()
        for name in ("morvane-state.json", "morvane-installed.json", "morvane-installed.json.sig"):
            files[name] = sha256_of(install.file(name))
        return files

    def test_releases_that_are_not_trusted_are_refused(self):
        install = self.new_install()
        installed = self.new_release()
        installed.publish(2)
        served = tempfile.mkdtemp(prefix="morvane-served-")
        self.addCleanup(shutil.rmtree, served, True)
        shutil.copytree(installed.folder, served, dirs_exist_ok=True)
        server = self.start_server(install, served)
        self.assertEqual(self.run_launcher(install), 0, logged())
        os.remove(install.file("played.txt"))

        # The next release changes one file; each case serves a damaged copy of it.
        changed = "data/levels.txt"
        with open(os.path.join(installed.game, "data", "levels.txt"), "ab") as f:
            f.write(b"a new level\n")
        next_release = installed.publish(3)
        changed_packed = next(e["packed"] for e in next_release["files"] if e["path"] == changed)
        older = self.new_release()
        older.publish(1)
        key_folder, other_key = another_key()
        self.addCleanup(shutil.rmtree, key_folder, True)
        other = self.new_release()
        other.publish(3, key=other_key)

        def edit_manifest(folder):
            path = os.path.join(folder, "manifest.json")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace('"version": 3', '"version": 4'))

        # The update engine refuses a release not signed or not of the publisher's
        # format, whatever its format; the movie reads only a signed one of format 1.
        not_signed = "Update failed: SIGNATURE"
        cases = [
            # (what, the release served, its change, the log line's start)
            ("a changed manifest", installed, edit_manifest, not_signed),
            ("a changed signature", installed, lambda f: [flip_last_byte(s) for s in signatures(f)], not_signed),
            ("a signature by another key", other, None, not_signed),
            ("no signature", installed, lambda f: [os.remove(s) for s in signatures(f)], not_signed),
            ("a packed file whose bytes do not match its digest", installed,
             lambda f: flip_last_byte(os.path.join(f, *changed_packed.split("/"))),
             "Update failed: %s (the downloaded bytes do not match the signed release" % changed),
            ("an older version", older, None,
             "Update refused: The update server offers version 1; older than the installed version 2"),
            ("a path leaving the folder", installed, lambda f: resign(f, name_first_file("..\\x")),
             "Update failed: MANIFEST"),
            ("an absolute path", installed, lambda f: resign(f, name_first_file("C:/x")), "Update failed: MANIFEST"),
            # Another name of the launcher's own morvane-installed.json.
            ("a short name", installed, lambda f: resign(f, name_first_file("MORVAN~1.JSO")),
             "Update failed: MANIFEST"),
            # The movie's JSON.parse would take the last of them, the launcher the first.
            ("a key twice", installed,
             lambda f: resign(f, name_first_file("MORVAN~1.JSO"),
                              lambda text: text.replace('"path": "MORVAN~1.JSO"',
                                                        '"path": "%s", "path": "MORVAN~1.JSO"' % changed, 1)),
             "Update failed: MANIFEST"),
        ]
        before = self.snapshot(install)
        for what, release, change, line in cases:
            with self.subTest(what):
                shutil.rmtree(served)
                shutil.copytree(release.folder, served)
                if change:
                    change(served)
                server.file_requests()
                self.run_until_line(install, line)
                self.assertEqual(self.snapshot(install), before)
                self.assertNotIn("Game started: demo_game.exe", logged())

        # The installed version has two records: either alone keeps the older release out.
        state = install.file("morvane-state.json")
        with open(state, "rb") as f:
            recorded = f.read()
        shutil.rmtree(served)
        shutil.copytree(older.folder, served)

        def cut_state():
            with open(state, "wb") as f:
                f.write(recorded[:len(recorded) // 2])
        for what, damage in (("state file removed", lambda: os.remove(state)),
                             ("state file damaged", cut_state),
                             ("installed manifest removed", lambda: os.remove(install.file("morvane-installed.json")))):
            with self.subTest(what):
                damage()
                self.run_until_line(install, "Update refused: The update server offers version 1; older than the "
                                             "installed version 2")
                self.assertEqual(install.game_files(), {k: v for k, v in before.items() if not k.startswith("morvane-")})
                self.assertNotIn("Game started: demo_game.exe", logged())
                with open(state, "wb") as f:
                    f.write(recorded)


class EndlessAnswers(LauncherCase):
    """A hostile server that answers the manifest or a game file with a body
    that never ends: the movie's downloads stop at their size, the update
    is refused with its reason, and nothing larger than the size stays on
    the disk, nor does the game folder change."""

    def largest_download(self, install):
        """The largest file in the update's staging folder (0 when none)."""
        return max([os.path.getsize(os.path.join(folder, name))
                    for folder, _, names in os.walk(install.file("morvane-staging")) for name in names] or [0])

    def test_an_endless_answer_stops_at_its_size(self):
        install = self.new_install()
        release = self.new_release()
        first = release.publish(1)
        server = self.start_server(install, release.folder)
        self.assertEqual(self.run_launcher(install), 0, logged())
        server.stop()
        os.remove(install.file("played.txt"))
        with open(os.path.join(release.game, "data", "levels.txt"), "ab") as f:
            f.write(b"a new level\n")
        second = release.publish(2)
        entry = next(e for e in second["files"] if e["path"] == "data/levels.txt")
        before = install.game_files()

        cases = [
            ("manifest.json", "Update failed: TOO_LARGE", 16 << 20),
            (entry["path"], "Update failed: %s (the update server sent more than the release names)" % entry["path"],
             entry["packedSize"]),
        ]
        for name, line, cap in cases:
            with self.subTest(name):
                server = self.start_server(install, release.folder, port=server.port, endless=[name])
                self.run_until_line(install, line)
                server.stop()
                self.assertLessEqual(self.largest_download(install), cap)
                self.assertEqual(install.game_files(), before)
                self.assertNotIn("Game started: demo_game.exe", logged())


class Transfers(LauncherCase):
    """The movie's care for the player's disk and time."""

    def test_a_disk_without_room_is_refused_before_any_download(self):
        volume = os.environ.get("MORVANE_SMALL_VOLUME")
        if not volume or not os.path.ismount(volume):
            self.skipTest("no small volume mounted (run through ctest as root)")
        # The launcher (larger than the volume) stays outside; the game goes onto the volume.
        install = self.new_install()
        game_folder = tempfile.mkdtemp(prefix="morvane-game-", dir=volume)
        self.addCleanup(shutil.rmtree, game_folder, True)
        self.addCleanup(OwnDrive(game_folder).remove)
        release = self.new_release()
        manifest = release.publish(1)
        server = self.start_server(install, release.folder)
        # Room for the manifest and its signature, not for the game (1 MB).
        filler = os.path.join(volume, "filler.bin")
        self.addCleanup(os.remove, filler)
        room = 64 * 1024
        with open(filler, "wb") as f:
            stat = os.statvfs(volume)
            f.write(b"\0" * (stat.f_bavail * stat.f_frsize - room))

        launcher = start_launcher(install, game_folder)
        try:
            self.wait_for_line(launcher, "Update refused: There is not enough free disk space for the update")
            time.sleep(1)
            screenshot("default-movie-disk-space.png")
        finally:
            self.close(launcher)
        self.assertEqual(server.file_requests(), [])
        # Only the release's signed manifest waits in the staging folder.
        self.assertEqual(os.listdir(game_folder), ["morvane-staging"])
        self.assertEqual(sorted(os.listdir(os.path.join(game_folder, "morvane-staging"))),
                         ["manifest.json", "manifest.json.sig"])
        line = next(l for l in logged() if l.startswith("Update refused: There is not enough"))
        self.assertRegex(line, r"it needs [0-9.]+ MB on the game's drive and [0-9.]+ MB are free")

    def test_a_restarted_launcher_continues_the_download(self):
        install = self.new_install()
        release = self.new_release()
        manifest = release.publish(1)
        # Each packed file arrives over 4 s: the launcher is ended in the middle of the game's.
        server = self.start_server(install, release.folder, file_seconds=4)
        game = next(e for e in manifest["files"] if e["path"] == "demo_game.exe")
        part = install.file("morvane-staging/files/demo_game.exe.download.part")
        # The bandwidth choice of an earlier start holds.
        with open(install.file("morvane-settings.json"), "w") as f:
            json.dump({"limit": 20}, f)

        launcher = start_launcher(install)
        try:
            deadline = time.time() + RUN_TIMEOUT
            while not (os.path.exists(part) and os.path.getsize(part) > game["packedSize"] // 4):
                self.assertIsNone(launcher.poll(), logged())
                self.assertLess(time.time(), deadline, logged())
                time.sleep(0.1)
            screenshot("default-movie-download.png")
            close_launcher(force=True)
            launcher.wait(timeout=30)
        finally:
            if launcher.poll() is None:
                launcher.kill()
        self.assertIn("Bandwidth limit: 20 MB/s", logged())
        kept = os.path.getsize(part)
        self.assertLess(kept, game["packedSize"])

        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, manifest)
        answers = [a for a in server.file_answers() if a[0] == "/" + game["packed"]]
        # The first request was cut; the second asked only for the bytes not yet on disk.
        self.assertEqual([status for _, status, _ in answers], ["200", "206"], answers)
        self.assertEqual(answers[1][2], game["packedSize"] - kept, answers)

    def test_a_cut_and_a_stalled_connection_lose_no_bytes(self):
        install = self.new_install()
        release = self.new_release()
        manifest = release.publish(1)
        sizes = {e["path"]: e["packedSize"] for e in manifest["files"]}
        packed = {e["path"]: "/" + e["packed"] for e in manifest["files"]}
        cut = ("demo_game.exe", sizes["demo_game.exe"] // 2)
        stall = ("data/levels.txt", sizes["data/levels.txt"] // 3)
        server = self.start_server(install, release.folder, file_seconds=1, cut=[cut], stall=[stall])
        # A connection that brings no byte for 3 s is given up and tried again.
        set_config(install, LowSpeedTime=3)

        launcher = start_launcher(install)
        try:
            self.wait_for_line(launcher, "Download retried: %s (attempt 2)" % stall[0])
            screenshot("default-movie-retrying.png")
            self.assertEqual(launcher.wait(timeout=RUN_TIMEOUT), 0, logged())
        finally:
            if launcher.poll() is None:
                launcher.kill()
        self.assert_installed(install, manifest)
        self.assertIn("Download retried: %s (attempt 2)" % cut[0], logged())
        self.assertTrue(os.path.exists(install.file("played.txt")), logged())
        # Each file: the first answer ended early, the second brought exactly the rest.
        answers = server.file_answers()
        for name, byte_count in (cut, stall):
            with self.subTest(name):
                mine = [(status, sent) for path, status, sent in answers if path == packed[name]]
                self.assertEqual(mine, [("200", byte_count), ("206", sizes[name] - byte_count)], answers)

    def test_pause_and_the_bandwidth_choice_are_the_players(self):
        install = self.new_install()
        release = self.new_release()
        manifest = release.publish(1)
        self.start_server(install, release.folder, file_seconds=6)
        first = manifest["files"][0]["path"]
        part = install.file("morvane-staging/files/" + first + ".download.part")

        launcher = start_launcher(install)
        try:
            self.wait_for_line(launcher, "Download: " + first)
            time.sleep(1)
            click_movie(74, 257)  # Pause
            self.wait_for_line(launcher, "Downloads paused")
            click_movie(318, 257)  # 5 MB/s
            self.wait_for_line(launcher, "Bandwidth limit: 5 MB/s")
            # Paused: the partial file stays as it is.
            held = os.path.getsize(part) if os.path.exists(part) else 0
            time.sleep(2)
            self.assertEqual(os.path.getsize(part) if os.path.exists(part) else 0, held)
            screenshot("default-movie-paused.png")
            click_movie(74, 257)  # Resume
            self.wait_for_line(launcher, "Downloads resumed")
            self.assertEqual(launcher.wait(timeout=RUN_TIMEOUT), 0, logged())
        finally:
            if launcher.poll() is None:
                launcher.kill()
        self.assert_installed(install, manifest)
        with open(install.file("morvane-settings.json")) as f:
            self.assertEqual(json.load(f), {"limit": 5})

        # The choice holds at the next start.
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assertIn("Bandwidth limit: 5 MB/s", logged())


def seconds_after_line(prefix, seconds):
    """A kill condition: true once the movie has logged a line starting with
    prefix, seen by a poll, at least `seconds` before."""
    seen = []

    def done():
        if not seen and any(line.startswith(prefix) for line in logged()):
            seen.append(time.time())
        return bool(seen) and time.time() - seen[0] >= seconds
    return done


class KillCase(LauncherCase):
    """Updates killed as a crash or a pulled plug would end them. After each
    kill, the game folder holds exactly the old or the new release, or a
    journal; a fresh start without the server leaves exactly the old or
    exactly the new release; and the next start with the server installs the
    new one and only then starts the game."""

    def release_files(self, manifest):
        return {e["path"]: e["sha256"] for e in manifest["files"]}

    def installed_files(self, install):
        files = install.game_files()
        files.pop("played.txt", None)  # the game's own file
        return files

    def restore(self, install, saved):
        for name in os.listdir(install.path):
            path = os.path.join(install.path, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        shutil.copytree(saved, install.path, dirs_exist_ok=True)

    def wait_until(self, launcher, done, what):
        deadline = time.time() + RUN_TIMEOUT
        while not done():
            self.assertIsNone(launcher.poll(), "the launcher ended before %s: %s" % (what, logged()))
            self.assertLess(time.time(), deadline, "no %s: %s" % (what, logged()))
            time.sleep(0.05)

    def kill_at_each(self, install, release, port, saved, first, second, points):
        """Restores the install as saved, runs the launcher against the
        release's server with each point's faults and environment, kills it
        when the point's condition holds (or lets a planned kill end it),
        and checks what the folder holds after the kill, after a start
        without the server and after one with it."""
        old, new = self.release_files(first), self.release_files(second)
        for what, faults, environment, kill_when in points:
            with self.subTest(what):
                self.restore(install, saved)
                server = self.start_server(install, release.folder, port=port, **faults)
                open(user_log_path(), "w").close()
                launcher = start_launcher(install, environment=environment)
                try:
                    if kill_when:
                        self.wait_until(launcher, kill_when, what)
                        close_launcher(force=True)
                    launcher.wait(timeout=RUN_TIMEOUT)
                finally:
                    if launcher.poll() is None:
                        launcher.kill()
                server.stop()
                # A kill that came late finds the game started: from the new release only.
                if os.path.exists(install.file("played.txt")):
                    self.assertEqual(self.installed_files(install), new)
                    os.remove(install.file("played.txt"))
                journaled = os.path.exists(install.file("morvane-journal.json"))
                killed = self.installed_files(install)
                if not journaled:
                    self.assertIn(killed, (old, new))

                # A fresh start, with no server: the launcher finishes the
                # commit before it makes its window.
                open(user_log_path(), "w").close()
                launcher = start_launcher(install)
                try:
                    self.wait_until(launcher, lambda: any("Before CreateWindowEx" in line for line in log_lines()),
                                    "window")
                finally:
                    close_launcher(force=True)
                    launcher.wait(timeout=30)
                self.assertEqual(self.installed_files(install), new if journaled else killed)
                self.assertFalse(os.path.exists(install.file("morvane-journal.json")))
                self.assertFalse(os.path.exists(install.file("played.txt")))

                # With the server: the new release, then the game.
                server = self.start_server(install, release.folder, port=port)
                self.assertEqual(self.run_launcher(install), 0, logged())
                server.stop()
                self.assertEqual(self.installed_files(install), new)
                self.assert_installed(install, second)
                self.assertTrue(os.path.exists(install.file("played.txt")), logged())


class Interruptions(KillCase):
    """An update of file by file (format 1) killed at many points: in its
    downloads (when the server has sent a given byte count, and at moments
    after the first download started), after a file is unpacked and checked,
    and before each step of the commit."""

    def test_a_kill_at_any_point_leaves_one_whole_release(self):
        install = self.new_install()
        release = self.new_release()
        first = release.publish(1)
        server = self.start_server(install, release.folder)
        port = server.port
        self.assertEqual(self.run_launcher(install), 0, logged())
        server.stop()
        os.remove(install.file("played.txt"))
        saved = tempfile.mkdtemp(prefix="morvane-saved-")
        self.addCleanup(shutil.rmtree, saved, True)
        shutil.copytree(install.path, saved, dirs_exist_ok=True)

        # The next release changes two files, adds one in a new folder and drops one.
        game = release.game
        with open(os.path.join(game, "data", "levels.txt"), "ab") as f:
            f.write(b"a new level\n" * 5000)
        with open(os.path.join(game, "data", "sounds.bin"), "ab") as f:
            f.write(os.urandom(300000))
        os.makedirs(os.path.join(game, "data", "extra"))
        with open(os.path.join(game, "data", "extra", "new.bin"), "wb") as f:
            f.write(os.urandom(400000))
        os.remove(os.path.join(game, "data", "welcome.txt"))
        second = release.publish(2)
        old, new = self.release_files(first), self.release_files(second)
        changed = [e for e in second["files"] if old.get(e["path"]) != e["sha256"]]
        self.assertEqual(len(changed), 3)

        def part_holds(entry, byte_count):
            part = install.file("morvane-staging/files/%s.download.part" % entry["path"])
            return lambda: os.path.exists(part) and os.path.getsize(part) >= byte_count

        def logged_line(text):
            return lambda: text in logged()

        # (what, the server's fault options, the launcher's environment, when to kill)
        points = []
        for entry in changed:
            for byte_count in (1, entry["packedSize"] // 2):
                points.append(("%s's download at byte %d" % (entry["path"], byte_count),
                               {"stall": [(entry["path"], byte_count)]}, {}, part_holds(entry, byte_count)))
            points.append(("%s staged" % entry["path"], {"file_seconds": 1}, {},
                           logged_line("Staged: " + entry["path"])))
        for seconds in (0.3, 1.0, 1.7, 2.4):
            points.append(("%.1f s into the downloads" % seconds, {"file_seconds": 1}, {},
                           seconds_after_line("Download: ", seconds)))
        # The journal, one removal, five renames (three files, the manifest
        # and its signature), the version, the journal's removal.
        for step in range(1, 10):
            points.append(("commit step %d" % step, {}, {"MORVANE_COMMIT_TEST_KILL": str(step)}, None))
        self.assertGreaterEqual(len(points), 20)

        self.kill_at_each(install, release, port, saved, first, second, points)


def chunk_paths(manifest, paths=None):
    """The distinct chunks of a format 2 manifest's files (of the given
    paths, or all), as the server's paths."""
    return {"/chunks/%s.zst" % chunk[2] for entry in manifest["files"]
            if paths is None or entry["path"] in paths for chunk in entry["chunks"]}


def add_pack(game):
    """A pack of game-like assets, noise and structured text, the same bytes
    every run (so the same cuts): about ten chunks."""
    noise = random.Random(7)
    with open(os.path.join(game, "data", "pack.bin"), "wb") as f:
        for block in range(10):
            if block % 2:
                f.write(noise.randbytes(64000))
            else:
                f.write(b"".join(b"vertex %d %d %d\n" % (i, i * 7 % 1000, i * 13 % 997) for i in range(4000)))


def change_for_release_2(game):
    """The next release: bytes inserted near the start of the pack, a file
    grown, a new file in a new folder, and one file dropped."""
    pack = os.path.join(game, "data", "pack.bin")
    with open(pack, "rb") as f:
        data = f.read()
    with open(pack, "wb") as f:
        f.write(data[:1000] + random.Random(8).randbytes(3000) + data[1000:])
    with open(os.path.join(game, "data", "levels.txt"), "ab") as f:
        f.write(b"a new level\n" * 5000)
    os.makedirs(os.path.join(game, "data", "extra"))
    with open(os.path.join(game, "data", "extra", "new.bin"), "wb") as f:
        f.write(os.urandom(400000))
    os.remove(os.path.join(game, "data", "welcome.txt"))


class EngineFlow(KillCase):
    """Chunked releases (format 2), which the movie hands to the launcher's
    update engine: the server's log shows which chunks it fetched."""

    def installed_release_1(self):
        install = self.new_install()
        release = self.new_release()
        add_pack(release.game)
        first = release.publish(1, release_format=2)
        server = self.start_server(install, release.folder)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, first)
        self.assertEqual(sorted(server.chunk_requests()), sorted("%s 200" % p for p in chunk_paths(first)))
        self.assertIn("Release installed: version 1", logged())
        self.assertTrue(os.path.exists(install.file("played.txt")), logged())
        os.remove(install.file("played.txt"))
        return install, release, first, server

    def test_install_then_nothing_then_only_the_new_chunks(self):
        install, release, first, server = self.installed_release_1()

        # Up to date: no chunk is asked for, the game runs again.
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assertEqual(server.chunk_requests(), [])
        self.assertTrue(os.path.exists(install.file("played.txt")), logged())

        change_for_release_2(release.game)
        second = release.publish(2, release_format=2)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, second)
        self.assertFalse(os.path.exists(install.file("data/welcome.txt")))
        fresh = chunk_paths(second) - chunk_paths(first)
        answers = ["%s %s" % (path, status) for path, status, _ in server.file_answers("/")]
        self.assertEqual(sorted(a for a in answers if a.startswith("/chunks/")), sorted("%s 200" % p for p in fresh))
        # The manifest comes once, packed against the installed one, from the
        # check that the apply starts from.
        self.assertEqual([a for a in answers if "manifest" in a],
                         ["/manifest.json.from-1.zst 200", "/releases/2/manifest.json.sig 200"])
        # The insertion near the start of the pack costs a chunk or two of it, not the pack.
        pack = next(e for e in second["files"] if e["path"] == "data/pack.bin")
        self.assertLessEqual(len(chunk_paths(second, ["data/pack.bin"]) - chunk_paths(first)), 2, pack["chunks"])
        self.assertGreaterEqual(len(pack["chunks"]), 5)

    def test_a_hostile_server_gets_nothing_installed(self):
        install, release, first, server = self.installed_release_1()
        server.stop()
        change_for_release_2(release.game)
        release.publish(2, release_format=2)
        # Every chunk of the new file comes with its last byte changed, or
        # without end: the engine refuses them, and nothing changes.
        for faults, reason in (({"corrupt": ["data/extra/new.bin"]}, "DIGEST"),
                               ({"endless": ["data/extra/new.bin"]}, "TOO_LARGE")):
            with self.subTest(reason):
                server = self.start_server(install, release.folder, **faults)
                open(user_log_path(), "w").close()
                launcher = start_launcher(install)
                try:
                    self.wait_for_line(launcher, "Update failed: " + reason)
                finally:
                    self.close(launcher)
                server.stop()
                self.assertEqual(self.installed_files(install), self.release_files(first))
                self.assertFalse(os.path.exists(install.file("played.txt")), "the game ran")

    def test_a_second_launcher_on_the_folder_waits_for_the_first(self):
        """A second start with " update" on its command line skips the
        single-instance check: it finds the folder's update taken and
        changes nothing, while the first installs exactly its release."""
        install, release, first, server = self.installed_release_1()
        server.stop()
        change_for_release_2(release.game)
        second = release.publish(2, release_format=2)
        # Each chunk takes seconds: the first launcher is mid-download when the second starts.
        self.start_server(install, release.folder, file_seconds=6)
        open(user_log_path(), "w").close()
        first_launcher = start_launcher(install)
        second_launcher = None
        try:
            self.wait_for_line(first_launcher, "Release: version 2")
            # ", update": the hall's arguments end at a key without a value.
            second_launcher = start_launcher(install, arguments=LAUNCH_ARGUMENTS + ", update")
            deadline = time.time() + RUN_TIMEOUT
            while not any("another update of the folder runs" in line for line in log_lines()):
                self.assertIsNone(second_launcher.poll(), log_lines())
                self.assertLess(time.time(), deadline, log_lines())
                time.sleep(0.2)
            self.assertEqual(first_launcher.wait(timeout=RUN_TIMEOUT), 0, logged())
        finally:
            for launcher in (first_launcher, second_launcher):
                if launcher:
                    self.close(launcher) if launcher.poll() is None else None
        self.assert_installed(install, second)
        self.assertIn("Release installed: version 2", logged())

    def test_the_installed_version_with_other_content_is_refused(self):
        """A version is one content: a release published again under its
        number, signed, is refused and changes nothing."""
        install, release, first, server = self.installed_release_1()
        change_for_release_2(release.game)
        release.publish(2, release_format=2)
        resign(release.folder, lambda manifest: manifest.update(version=1))
        for packed in glob.glob(os.path.join(release.folder, "manifest.json*.zst")):
            os.remove(packed)
        before = self.installed_files(install)
        self.run_until_line(install, "Update failed: SAME_VERSION")
        self.assertEqual(self.installed_files(install), before)
        self.assertFalse(os.path.exists(install.file("played.txt")), "the game ran")

    def test_a_refused_release_leaves_nothing_and_shows_the_engines_reason(self):
        install = self.new_install()
        os.makedirs(install.file("data"))
        with open(install.file("data/levels.txt"), "wb") as f:
            f.write(b"what the folder had\n")
        before = install.game_files()
        release = self.new_release()
        release.publish(1, release_format=2)
        served = tempfile.mkdtemp(prefix="morvane-served-")
        self.addCleanup(shutil.rmtree, served, True)
        shutil.copytree(release.folder, served, dirs_exist_ok=True)
        # The server reads the manifest as published when it starts.
        self.start_server(install, served)

        def past_its_end(manifest):
            chunks = next(entry["chunks"] for entry in manifest["files"] if entry["chunks"])
            chunks[-1][1] += 1

        def no_form_signed(folder):
            for signature in signatures(folder):
                flip_last_byte(signature)
            os.remove(os.path.join(folder, "manifest.json"))
        cases = [
            # (what, the change of the served release, the reason)
            ("a signed chunk past its file's end", lambda f: resign(f, past_its_end), "MANIFEST"),
            ("no form signed, the plain one missing", no_form_signed, "SIGNATURE"),
        ]
        for what, change, reason in cases:
            with self.subTest(what):
                shutil.rmtree(served)
                shutil.copytree(release.folder, served)
                change(served)
                open(user_log_path(), "w").close()
                launcher = start_launcher(install)
                try:
                    self.wait_for_line(launcher, ("Update failed: ", "Update refused: "))
                finally:
                    self.close(launcher)
                self.assertIn("Update failed: " + reason, logged())
                self.assertEqual(install.game_files(), before)
                self.assertFalse(os.path.exists(install.file("morvane-staging")), logged())

    def test_a_kill_at_any_point_leaves_one_whole_release(self):
        install, release, first, server = self.installed_release_1()
        port = server.port
        server.stop()
        saved = tempfile.mkdtemp(prefix="morvane-saved-")
        self.addCleanup(shutil.rmtree, saved, True)
        shutil.copytree(install.path, saved, dirs_exist_ok=True)
        change_for_release_2(release.game)
        second = release.publish(2, release_format=2)

        def staged(path):
            return lambda: os.path.exists(install.file("morvane-staging/files/" + path))

        # Each chunk takes a second: the kills land among its transfers.
        points = [("%.1f s into the update" % seconds, {"file_seconds": 1}, {},
                   seconds_after_line("Release: version 2", seconds)) for seconds in (0.2, 0.8, 1.6)]
        points.append(("a stalled chunk", {"stall": [("data/extra/new.bin", 1000)]}, {},
                       seconds_after_line("Release: version 2", 1.0)))
        points.append(("a staged file made", {"file_seconds": 1}, {}, staged("data/extra/new.bin")))
        # The journal, a rename, the version.
        for step in (1, 4, 8):
            points.append(("commit step %d" % step, {}, {"MORVANE_COMMIT_TEST_KILL": str(step)}, None))
        self.kill_at_each(install, release, port, saved, first, second, points)


def write_file(folder, path, data):
    target = os.path.join(folder, *path.split("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)


class FolderShapes(LauncherCase):
    """Releases that change the shape of the game folder, and what a player
    or a power cut left in it: a release that cannot be put in place is
    refused before anything changes, and no release ever locks the folder
    for the ones after it."""

    def test_no_release_locks_the_folder_for_good(self):
        install = self.new_install()
        release = self.new_release()
        write_file(release.game, "data/x/y.bin", b"y" * 1000)
        first = release.publish(1, release_format=2)
        self.start_server(install, release.folder)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, first)

        # A folder of release 1 becomes a file of release 2.
        shutil.rmtree(os.path.join(release.game, "data", "x"))
        write_file(release.game, "data/x", b"x is a file now")
        second = release.publish(2, release_format=2)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, second)

        # Release 3 puts a file where the player keeps a folder of saves: it
        # is refused before anything changes; release 4 installs.
        write_file(install.path, "data/saves/slot1.sav", b"progress")
        write_file(release.game, "data/saves", b"a file of release 3")
        release.publish(3, release_format=2)
        before = install.game_files()
        self.run_until_line(install, "Update failed: FILE")
        self.assertEqual(install.game_files(), before)
        self.assertFalse(os.path.exists(install.file("morvane-journal.json")))
        os.remove(os.path.join(release.game, "data", "saves"))
        fourth = release.publish(4, release_format=2)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, fourth)
        with open(install.file("data/saves/slot1.sav"), "rb") as f:
            self.assertEqual(f.read(), b"progress")

        # A read-only file that release 5 no longer has, and one it replaces
        # (Windows refuses both unless the attribute is cleared).
        os.chmod(install.file("data/welcome.txt"), 0o444)
        os.chmod(install.file("data/levels.txt"), 0o444)
        os.remove(os.path.join(release.game, "data", "welcome.txt"))
        with open(os.path.join(release.game, "data", "levels.txt"), "ab") as f:
            f.write(b"a level of release 5\n")
        fifth = release.publish(5, release_format=2)
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, fifth)
        self.assertFalse(os.path.exists(install.file("data/welcome.txt")))

        # A power cut leaves release 6's journal cut in half: it is set
        # aside, and release 6 installs at the next start.
        with open(os.path.join(release.game, "data", "levels.txt"), "ab") as f:
            f.write(b"a level of release 6\n")
        sixth = release.publish(6, release_format=2)
        open(user_log_path(), "w").close()
        launcher = start_launcher(install, environment={"MORVANE_COMMIT_TEST_KILL": "2"})
        launcher.wait(timeout=RUN_TIMEOUT)
        journal = install.file("morvane-journal.json")
        self.assertTrue(os.path.exists(journal), logged())
        with open(journal, "rb") as f:
            text = f.read()
        with open(journal, "wb") as f:
            f.write(text[:len(text) // 2])
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, sixth)
        self.assertTrue(any("was set aside" in line for line in log_lines()), log_lines())
        self.assertFalse(os.path.exists(install.file("morvane-journal-damaged.json")))

        # The release's data folder made a link to another folder (Wine shows
        # a Unix link as a reparse point): release 7, which drops a file of
        # it, is refused, and nothing there is removed through the link.
        outside = tempfile.mkdtemp(prefix="morvane-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        shutil.move(install.file("data"), os.path.join(outside, "data"))
        os.symlink(os.path.join(outside, "data"), install.file("data"))
        os.remove(os.path.join(release.game, "data", "x"))
        release.publish(7, release_format=2)
        self.run_until_line(install, "Update failed: FILE")
        self.assertTrue(os.path.exists(os.path.join(outside, "data", "x")))
        self.assertFalse(os.path.exists(install.file("morvane-journal.json")))
        self.assertTrue(any("data is a link" in line for line in log_lines()), log_lines())


MiB = 1 << 20
GiB = 1 << 30


def write_large_file(path, size, blocks, seed):
    """A file of size bytes, zeros (a hole on the disk) but for the blocks,
    (offset, length) each, of random bytes, distinct from each other; a file
    already there keeps its bytes outside the blocks."""
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.truncate(size)
        for number, (offset, length) in enumerate(blocks):
            f.seek(offset)
            f.write(random.Random(seed + number).randbytes(length))


def lacking_room(needs):
    """What the file systems lack for the needs, (what, folder, bytes) each,
    summed per file system: "" when there is room."""
    by_device = {}
    for what, folder, byte_count in needs:
        held, whats, _ = by_device.get(os.stat(folder).st_dev, (0, [], folder))
        by_device[os.stat(folder).st_dev] = (held + byte_count, whats + [what], folder)
    lacks = []
    for byte_count, whats, folder in by_device.values():
        stat = os.statvfs(folder)
        free = stat.f_bavail * stat.f_frsize
        if free < byte_count:
            lacks.append("%s (%s): %.1f GiB free, %.1f GiB needed" % (
                folder, ", ".join(whats), free / GiB, byte_count / GiB))
    return "; ".join(lacks)


class LargeFile(LauncherCase):
    """A chunked release (format 2) whose game folder holds, beside the demo
    game, a data file of 2.5 GiB: zeros but for random blocks near its
    start, just below and just above 2 GiB (where offsets leave a signed
    32-bit integer) and at its end. Through the default movie and the update
    engine it ends installed, byte for byte, each distinct chunk asked for
    once, and the game runs. A second release changes the block above 2 GiB:
    only the chunks around it come, every other one is read back from the
    installed copy, past 2 GiB too."""

    SIZE = 5 * GiB // 2 + 12345
    # Chunks are at least 16 KiB: the one that holds the 8 KiB of zeros
    # between the two blocks around 2 GiB holds bytes of both.
    BLOCKS = [(4096 + 7, 3 * MiB),                        # near the start
              ((1 << 31) - 3 * MiB - 4096 - 5, 3 * MiB),  # ending just below 2 GiB
              ((1 << 31) + 4096 + 3, 3 * MiB),            # just above 2 GiB
              (SIZE - 3 * MiB, 3 * MiB)]                  # at the end
    PATH = "data/large.bin"
    # Only a guard against a launcher that never ends: emulated 32-bit
    # programs are slow.
    TIMEOUT = 1800

    def test_a_file_past_2_gib_installs_then_updates_exactly(self):
        if not OPTIONS.wine32:
            # The 64-bit build's offsets are 64-bit anyway, and its update
            # tests install a file above 4 GiB; this one is for the shipped build.
            self.skipTest("for the 32-bit build (--wine32)")
        # Where the file system keeps holes the file takes little room; where
        # it does not, the game folder takes all of it, and the install twice
        # while an update stages a new copy beside the installed one.
        temporary = tempfile.gettempdir()
        lacking = lacking_room([("game folder", temporary, self.SIZE), ("release", temporary, 256 * MiB),
                                ("install", temporary, 2 * self.SIZE + 256 * MiB)])
        if lacking:
            self.skipTest("not enough free disk space for a 2.5 GiB file, its release and its install: " + lacking)
        timings = []
        started = time.monotonic()

        def lap(what):
            nonlocal started
            now = time.monotonic()
            timings.append("%s %.1f s" % (what, now - started))
            started = now

        install = self.new_install()
        release = self.new_release()
        large = os.path.join(release.game, *self.PATH.split("/"))
        server = None
        manifests = []
        # (version, the blocks written, the seed of their bytes)
        for version, changes, seed in ((1, self.BLOCKS, 1000), (2, self.BLOCKS[2:3], 2000)):
            write_large_file(large, self.SIZE, changes, seed)
            expected = sha256_of(large)
            # Level 1: the random blocks do not pack at any level, and level
            # 15 would take longer than the rest of the publish.
            manifest = release.publish(version, release_format=2, level=1)
            entry = next(e for e in manifest["files"] if e["path"] == self.PATH)
            self.assertEqual((entry["size"], entry["sha256"]), (self.SIZE, expected))
            lap("publish %d" % version)

            server = server or self.start_server(install, release.folder)
            self.assertEqual(self.run_launcher(install, timeout=self.TIMEOUT), 0, logged())
            lap("launcher %d" % version)
            self.assertIn("Release installed: version %d" % version, logged())
            self.assertTrue(os.path.exists(install.file("played.txt")), logged())
            os.remove(install.file("played.txt"))
            # Each chunk the installed release lacked, once.
            fresh = chunk_paths(manifest) - set().union(*(chunk_paths(m) for m in manifests))
            self.assertEqual(sorted(server.chunk_requests()), sorted("%s 200" % p for p in fresh))
            # Every file's size and SHA-256, the large one's as computed here.
            self.assert_installed(install, manifest)
            lap("checks %d" % version)
            manifests.append(manifest)
        # The second release's new chunks hold the changed block, but for a
        # few whose cuts moved in the zeros after it (cut at the largest
        # chunk size from the cut before), up to the next block.
        offset, length = self.BLOCKS[2]
        changed = {"/chunks/%s.zst" % c[2] for c in entry["chunks"] if c[0] < offset + length and c[0] + c[1] > offset}
        self.assertGreater(len(fresh & changed), 0)
        self.assertLessEqual(len(fresh - changed), 4, sorted(fresh - changed))
        self.assertLess(len(chunk_paths(manifests[0]) - chunk_paths(manifests[1])), len(fresh) + 4)
        print("\n%s: %s (%s); %d distinct chunks of %d, then %d new (%d outside the block); %.0f MiB of the "
              "installed file on the disk" % (
            self.id(), ", ".join(timings), RUNNER, len(chunk_paths(manifests[0])), len(entry["chunks"]), len(fresh),
            len(fresh - changed), os.stat(install.file(self.PATH)).st_blocks * 512 / MiB), file=sys.stderr)


class LoginPage(unittest.TestCase):
    """Launcher type 2's page, which only Windows can render: served where
    the server's configuration points the launcher."""

    def test_the_configured_login_page_hands_over_a_token(self):
        install = Install()
        self.addCleanup(install.remove)
        release = Release()
        self.addCleanup(release.remove)
        release.publish(1)
        server = DemoServer(install.path, release.folder, launcher_type=2)
        self.addCleanup(server.stop)
        with open(os.path.join(install.path, "config.txt")) as f:
            config = json.load(f)
        self.assertEqual(config["LauncherType"], 2)
        with urllib.request.urlopen(config["LoginUrl"], timeout=10) as answer:
            self.assertEqual(answer.headers["Content-Type"], "text/html")
            page = answer.read().decode("ascii")
        for call in ("external.ResizeAndCenter(a, b)", "external.StartGameV2(a)", "external.DragMove()",
                     'id="ButtonCancel"'):
            self.assertIn(call, page)


def main():
    global OPTIONS, PREFIX, RUNNER
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's program folder (launcher.exe, demo_game.exe)")
    parser.add_argument("--source", required=True, help="the project's root")
    parser.add_argument("--publisher", required=True, help="the native morvane-publish program")
    parser.add_argument("--wine32", action="store_true",
                        help="the --bin programs are the 32-bit build's: run them through scripts/wine-run32 in "
                             "its prefix ($MORVANE_WINEPREFIX32); exits 77 (skipped) when this machine cannot "
                             "run 32-bit Windows programs")
    OPTIONS, rest = parser.parse_known_args()
    if not os.path.isfile(OPTIONS.publisher):
        parser.error("no publisher at %s: build the native preset first" % OPTIONS.publisher)
    if OPTIONS.wine32:
        RUNNER = "wine-run32"
        PREFIX = os.environ.get("MORVANE_WINEPREFIX32", os.path.expanduser("~/.cache/morvane-wine/prefix32"))
        check = subprocess.run([os.path.join(OPTIONS.source, "scripts", "wine32-setup.sh"), "--check"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if check.returncode != 0:
            print("skipped: 32-bit Windows programs cannot run here: %s" % check.stdout.strip(), file=sys.stderr)
            sys.exit(77)
        # scripts/wine-run32 makes no prefix (Wine would make one without the session's changes).
        if not os.path.isfile(os.path.join(PREFIX, "system.reg")):
            parser.error("no Wine prefix %s: start a session first (wine_session_begin32 of "
                         "scripts/wine-session.sh)" % PREFIX)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
