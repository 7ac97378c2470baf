#!/usr/bin/env python3
"""The launcher's main job end to end: the real launcher under Wine plays the
default movie from the demo patch server, which installs, checks, repairs and
starts the demo game. Checked through the installed files, the server's
request log, the launcher's log and its exit code."""

import argparse
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

OPTIONS = None  # set in main()

PREFIX = os.environ.get("MORVANE_WINEPREFIX", os.path.expanduser("~/.cache/morvane-wine/prefix64"))
LAUNCH_ARGUMENTS = "PID=DEMO"  # a hall start without identity: no launch report
RUN_TIMEOUT = 180


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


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

    def __init__(self, install_dir, missing=(), launcher_type=1):
        self.log_path = os.path.join(tempfile.mkdtemp(prefix="demo-server-"), "requests.log")
        command = [sys.executable, os.path.join(OPTIONS.source, "demo", "server", "demo_server.py"),
                   "--port", "0",
                   "--game-exe", os.path.join(OPTIONS.bin, "demo_game.exe"),
                   "--game-seconds", "1",
                   # Bodies sent in slices, as the paced demo run sends them.
                   "--file-seconds", "0.05",
                   "--log", self.log_path,
                   "--write-config", install_dir,
                   "--launcher-type", str(launcher_type)]
        for name in missing:
            command += ["--missing", name]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("PORT "):
            self.process.kill()
            raise RuntimeError("the demo server did not start: " + line)
        self.port = int(line.split()[1])

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def manifest(self):
        with urllib.request.urlopen(self.url("manifest.json"), timeout=10) as answer:
            return json.load(answer)

    def file_requests(self):
        """The game files asked for since the last call, as "path status"."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            lines = [line.split() for line in f if line.strip()]
        open(self.log_path, "w").close()
        return ["%s %s" % (parts[1], parts[2]) for parts in lines if parts[1].startswith("/files/")]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        shutil.rmtree(os.path.dirname(self.log_path), ignore_errors=True)


class Install:
    """A game folder with a copy of the launcher, as a player has it."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="morvane-install-")
        shutil.copy(os.path.join(OPTIONS.bin, "launcher.exe"), self.path)

    def file(self, name):
        return os.path.join(self.path, *name.split("/"))

    def leftovers(self):
        names = []
        for folder, _, files in os.walk(self.path):
            names += [f for f in files if f.endswith((".download", ".unpacked")) or f == "morvane-manifest.json"]
        return names

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def close_launcher():
    """Closes the launcher's window as the desktop would (WM_CLOSE)."""
    environment = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
    subprocess.run(["/usr/lib/wine/wine64", "taskkill", "/im", "launcher.exe"], env=environment, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_launcher(install):
    return subprocess.Popen([os.path.join(OPTIONS.source, "scripts", "wine-run"),
                             os.path.join(install.path, "launcher.exe"), LAUNCH_ARGUMENTS],
                            cwd=install.path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def logged():
    """The movie's log lines of this run (the log is emptied before each run)."""
    try:
        with open(user_log_path(), encoding="latin-1") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    marker = "FlashLog: "
    return [line[line.index(marker) + len(marker):] for line in lines if marker in line]


class PatchFlow(unittest.TestCase):
    def setUp(self):
        open(user_log_path(), "w").close()

    def run_launcher(self, install):
        """Runs the launcher to its end: it ends when the game it started ends."""
        open(user_log_path(), "w").close()
        launcher = start_launcher(install)
        try:
            code = launcher.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            launcher.kill()
            self.fail("the launcher did not end; movie log: %s" % logged())
        return code

    def assert_installed(self, install, manifest):
        for entry in manifest["files"]:
            path = install.file(entry["name"])
            self.assertTrue(os.path.exists(path), entry["name"])
            self.assertEqual(md5_of(path), entry["md5"], entry["name"])
        self.assertEqual(install.leftovers(), [])

    def test_install_then_nothing_then_repair(self):
        install = Install()
        self.addCleanup(install.remove)
        server = DemoServer(install.path)
        self.addCleanup(server.stop)
        manifest = server.manifest()
        names = [entry["name"] for entry in manifest["files"]]

        # A fresh folder: every file comes once, the game runs and the launcher ends with it.
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assert_installed(install, manifest)
        requests = server.file_requests()
        self.assertEqual(len(requests), len(names), requests)
        self.assertTrue(all(r.endswith(" 200") for r in requests), requests)
        self.assertTrue(os.path.exists(install.file("played.txt")), logged())
        self.assertIn("Update complete", logged())

        # Up to date: nothing is downloaded, the game runs again.
        os.remove(install.file("played.txt"))
        self.assertEqual(self.run_launcher(install), 0, logged())
        self.assertEqual(server.file_requests(), [])
        self.assertIn("All files are up to date", logged())
        self.assertTrue(os.path.exists(install.file("played.txt")))

        # A damaged file: only that one comes again and is repaired.
        damaged = "data/welcome.txt"
        with open(install.file(damaged), "ab") as f:
            f.write(b"damage")
        os.remove(install.file("played.txt"))
        self.assertEqual(self.run_launcher(install), 0, logged())
        requests = server.file_requests()
        self.assertEqual(len(requests), 1, requests)
        self.assertIn(damaged, requests[0])
        self.assert_installed(install, manifest)
        self.assertTrue(os.path.exists(install.file("played.txt")))

    def test_a_missing_file_stops_the_update_and_keeps_what_is_good(self):
        install = Install()
        self.addCleanup(install.remove)
        server = DemoServer(install.path)
        self.assertEqual(self.run_launcher(install), 0, logged())
        manifest = server.manifest()
        server.stop()

        # The server has lost a file that the player's copy needs again.
        missing = "data/levels.txt"
        with open(install.file(missing), "ab") as f:
            f.write(b"older")
        older = md5_of(install.file(missing))
        os.remove(install.file("played.txt"))
        server = DemoServer(install.path, missing=[missing])
        self.addCleanup(server.stop)

        open(user_log_path(), "w").close()
        launcher = start_launcher(install)
        try:
            deadline = time.time() + RUN_TIMEOUT
            while not any(line.startswith("Update failed: " + missing) for line in logged()):
                self.assertIsNone(launcher.poll(), "the launcher ended: %s" % logged())
                self.assertLess(time.time(), deadline, logged())
                time.sleep(0.5)
            entry = next(e for e in manifest["files"] if e["name"] == missing)
            self.assertEqual(server.file_requests(), ["%s 404" % urllib.parse.urlparse(entry["url"]).path])
            # The player closes the launcher.
            close_launcher()
            self.assertEqual(launcher.wait(timeout=30), 0)
        finally:
            if launcher.poll() is None:
                launcher.kill()

        self.assertFalse(os.path.exists(install.file("played.txt")), "the game ran")
        self.assertEqual(md5_of(install.file(missing)), older)
        for entry in manifest["files"]:
            if entry["name"] != missing:
                self.assertEqual(md5_of(install.file(entry["name"])), entry["md5"], entry["name"])
        self.assertEqual(install.leftovers(), [])


class LoginPage(unittest.TestCase):
    """Launcher type 2's page, which only Windows can render: served where
    the server's configuration points the launcher."""

    def test_the_configured_login_page_hands_over_a_token(self):
        install = Install()
        self.addCleanup(install.remove)
        server = DemoServer(install.path, launcher_type=2)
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
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's program folder (launcher.exe, demo_game.exe)")
    parser.add_argument("--source", required=True, help="the project's root")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
