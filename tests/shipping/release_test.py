#!/usr/bin/env python3
"""A release made by scripts/release.sh from the 64-bit test build: its
signatures, the checks of its executables, and its installer under Wine in
a fresh prefix of the test's own (install, the launcher started from the
shortcut's target with a publisher's own configuration, installer and uninstaller
refused while it runs, upgrade, uninstall). The test build carries a
publisher's names and icon (the x86_64 preset's): "Example Game" of "Example
Studio" with tests/shipping/example.ico."""

import argparse
import glob
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
import patch_flow_test as flow  # noqa: E402  (the demo server and the launcher's runs)

OPTIONS = None  # set in main()
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
PRODUCT = "Example Game"
PUBLISHER = "Example Studio"
UNINSTALL_KEY = r"[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%sLauncher]" % PRODUCT
RT_ICON = 3


def icon_images(path):
    """The images of a .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<H", data, 4)
    images = []
    for index in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
        images.append(data[offset:offset + size])
    return images


def icon_resources(path):
    """The icon images an executable carries."""
    source = importlib.util.spec_from_file_location("check_release",
                                                    os.path.join(OPTIONS.source, "scripts", "check-release.py"))
    check_release_module = importlib.util.module_from_spec(source)
    source.loader.exec_module(check_release_module)
    with open(path, "rb") as f:
        return check_release_module.PeFile(f.read()).resources(RT_ICON)


def installer_path():
    (path,) = glob.glob(os.path.join(OPTIONS.dist, "morvane-setup-*-x86_64.exe"))
    return path


def verifies(path):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(OPTIONS.dist, "test-certificate.pem"),
                           "-in", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def with_changed_byte(path, folder):
    """A copy of the file with one byte of its code changed."""
    copy = os.path.join(folder, os.path.basename(path))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[0x1000] ^= 0x01
    with open(copy, "wb") as f:
        f.write(data)
    return copy


def without_large_address_awareness(path, folder):
    """A copy of a 32-bit program with its large-address-aware flag cleared."""
    copy = os.path.join(folder, "small-address-" + os.path.basename(path))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    (characteristics,) = struct.unpack_from("<H", data, pe + 22)
    struct.pack_into("<H", data, pe + 22, characteristics & ~0x20)
    with open(copy, "wb") as f:
        f.write(data)
    return copy


def check_release(*paths):
    return subprocess.run([sys.executable, os.path.join(OPTIONS.source, "scripts", "check-release.py"),
                           "--version", OPTIONS.version] + list(paths),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def shortcut_target(path):
    """The local path a shell link points at (its LinkInfo's base path and suffix)."""
    with open(path, "rb") as f:
        data = f.read()
    (flags,) = struct.unpack_from("<I", data, 0x14)
    at = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if not flags & 0x2:  # HasLinkInfo
        raise AssertionError("the shortcut has no link information")
    _, _, info_flags, _, base_offset, _, suffix_offset = struct.unpack_from("<IIIIIII", data, at)
    if not info_flags & 0x1:
        raise AssertionError("the shortcut points at no local path")

    def text(offset):
        return data[offset:data.index(b"\0", offset)].decode("latin-1")

    return text(at + base_offset) + text(at + suffix_offset)


class Signatures(unittest.TestCase):
    def test_every_signed_file_verifies_and_a_changed_byte_does_not(self):
        scratch = tempfile.mkdtemp(prefix="morvane-signed-")
        self.addCleanup(shutil.rmtree, scratch)
        for path in (os.path.join(OPTIONS.dist, "launcher.exe"), installer_path()):
            with self.subTest(path=os.path.basename(path)):
                self.assertTrue(verifies(path))
                self.assertFalse(verifies(with_changed_byte(path, scratch)))

    def test_the_sums_cover_every_file(self):
        listed = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=OPTIONS.dist,
                                capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
        files = sorted(os.path.relpath(os.path.join(folder, name), OPTIONS.dist)
                       for folder, _, names in os.walk(OPTIONS.dist) for name in names
                       if name not in ("SHA256SUMS", ".morvane-release"))
        self.assertEqual(sorted(line.split(": ")[0] for line in listed.stdout.splitlines()), files)
        self.assertIn("symbols/launcher.exe.debug", files)
        self.assertIn("symbols/player.dll.debug", files)


TSA_CONFIG = """[ tsa ]
default_tsa = loopback
[ loopback ]
serial = ./tsa-serial
crypto_device = builtin
signer_cert = ./tsa.pem
certs = ./root.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha1
ess_cert_id_alg = sha256
"""


class TimestampServer:
    """An RFC 3161 timestamp authority on 127.0.0.1 (openssl ts), counting its stamps."""

    def __init__(self, folder):
        with open(os.path.join(folder, "tsa.cnf"), "w") as f:
            f.write(TSA_CONFIG)
        with open(os.path.join(folder, "tsa-serial"), "w") as f:
            f.write("01\n")
        stamps = self.stamps = []

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
                                        "-out", "/dev/stdout"], cwd=folder, input=query, capture_output=True)
                stamps.append(reply.returncode)
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply.stdout)))
                self.end_headers()
                self.wfile.write(reply.stdout)

            def log_message(self, *arguments):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class PublisherCertificate(unittest.TestCase):
    """A release signed with a publisher's certificate: a code-signing
    certificate of a root of the test's own, with its key in a PKCS#12 file
    under a password."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="morvane-publisher-")
        self.addCleanup(shutil.rmtree, self.folder)

        def openssl(*arguments):
            subprocess.run(["openssl"] + list(arguments), cwd=self.folder, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", "root.key",
                "-out", "root.pem", "-subj", "/CN=Morvane Test Root",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
        def issue(name, subject, extended_usage):
            """A key and a certificate of the root for it: name.key, name.pem."""
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                    "-subj", subject)
            with open(os.path.join(self.folder, name + ".ext"), "w") as f:
                f.write("keyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n" % extended_usage)
            openssl("x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey", "root.key",
                    "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")

        issue("publisher", "/CN=Morvane Test Publisher", "codeSigning")
        issue("tsa", "/CN=Morvane Test Timestamps", "critical,timeStamping")
        with open(os.path.join(self.folder, "password"), "w") as f:
            f.write("horse battery staple\n")
        openssl("pkcs12", "-export", "-inkey", "publisher.key", "-in", "publisher.pem", "-certfile", "root.pem",
                "-out", "publisher.p12", "-passout", "file:password")

    def release(self, password_file, *options):
        dist = os.path.join(self.folder, "dist")
        result = subprocess.run([os.path.join(OPTIONS.source, "scripts", "release.sh"), "--arch", "x86_64",
                                 "--from-build", OPTIONS.bin, "--out", dist,
                                 "--pkcs12", os.path.join(self.folder, "publisher.p12"),
                                 "--pass-file", os.path.join(self.folder, password_file),
                                 "--ca-file", os.path.join(self.folder, "root.pem")] + list(options),
                                capture_output=True, text=True)
        return result, dist

    def test_the_files_carry_the_publishers_signature_and_a_timestamp(self):
        timestamps = TimestampServer(self.folder)
        self.addCleanup(timestamps.stop)
        result, dist = self.release("password", "--timestamp", timestamps.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(dist, "test-certificate.pem")))
        # The launcher, the uninstaller and the installer.
        self.assertEqual(timestamps.stamps, [0, 0, 0])
        for name in ("launcher.exe", os.path.basename(glob.glob(os.path.join(dist, "morvane-setup-*.exe"))[0])):
            with self.subTest(name=name):
                root = os.path.join(self.folder, "root.pem")
                answer = subprocess.run(["osslsigncode", "verify", "-CAfile", root, "-TSA-CAfile", root,
                                         "-in", os.path.join(dist, name)], capture_output=True, text=True)
                self.assertEqual(answer.returncode, 0, answer.stdout)
                self.assertIn("CN=Morvane Test Publisher", answer.stdout)
                self.assertIn("CN=Morvane Test Timestamps", answer.stdout)

    def test_a_wrong_password_makes_no_release(self):
        with open(os.path.join(self.folder, "wrong"), "w") as f:
            f.write("wrong\n")
        result, dist = self.release("wrong")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("signing failed", result.stderr)
        self.assertEqual(glob.glob(os.path.join(dist, "morvane-setup-*.exe")), [])


class Refusals(unittest.TestCase):
    """A configuration with which the installed launcher cannot start makes
    no release, with the reason, before anything is built."""

    def test_a_launcher_that_cannot_start_is_refused_with_the_reason(self):
        folder = tempfile.mkdtemp(prefix="morvane-refused-")
        self.addCleanup(shutil.rmtree, folder)
        shortcut = "the installer's shortcut never passes them"
        cases = [
            # (name, the test build packaged (or a shipping build), settings file, config.txt, the reason)
            ("hall type", True, None, '{"LauncherType": 1}', "LauncherType 1 starts only from the QQ Game Hall"),
            ("box type", True, None, '{"launchertype": 10.5}', "LauncherType 10 starts only from the XunLei game box"),
            ("login type without a page", True, None, '{"LauncherType": 2, "LoginUrl": " "}',
             "LauncherType 2 shows a login page first, but LoginUrl is empty"),
            ("no movie", True, None, '{"LauncherType": 20, "SwfUrl": ""}', "SwfUrl is empty"),
            ("unknown type", True, None, '{"LauncherType": 5}', "LauncherType 5 is no launcher type"),
            ("not JSON", True, None, '{"LauncherType": 20,', "is not JSON"),
            ("settings of a shipping build", False, "LauncherType=7\n", None, "LauncherType 7 is no launcher type"),
            ("config.txt over the settings", False, "LauncherType=20\nSwfUrl=https://cdn.example.com/own.swf\n",
             '{"LauncherType": 3, "LoginUrl": ""}', "LauncherType 3 shows a login page first"),
            ("shipping build without a login page", False, "LauncherType=11\nLoginUrl=\n", None,
             "LauncherType 11 shows a login page first"),
            ("a settings file's unknown key", False, "LauncherTyp=20\n", None, "line 1: not one of LauncherType"),
            ("settings beside a build already made", True, "LauncherType=20\n", None,
             "--settings goes into a shipping build"),
            ("a product name no folder can have", False, "ProductName=Example: Game\n", None,
             "ProductName 'Example: Game' holds :, which Windows refuses in a folder's name"),
            ("a device's name", False, "ProductName=Aux.game\n", None, "is the name of a Windows device"),
            ("a trailing dot", False, "ProductName=Game.\n", None, "ends with a dot"),
            ("a publisher beyond ASCII", False, "Publisher=\u00c9tude\n", None, "is not printable ASCII text"),
            ("a quoted publisher", False, 'Publisher=The "Studio"\n', None, 'holds "'),
            ("an icon that is none", False, "Icon=settings.txt\n", None, "settings.txt is no .ico file"),
        ]
        for name, from_build, settings, config, reason in cases:
            with self.subTest(name=name):
                out = os.path.join(folder, "dist")
                command = [os.path.join(OPTIONS.source, "scripts", "release.sh"), "--arch", "x86_64", "--out", out]
                if from_build:
                    command += ["--from-build", OPTIONS.bin]
                for option, text in (("--settings", settings), ("--config", config)):
                    if text is not None:
                        path = os.path.join(folder, option.strip("-") + ".txt")
                        with open(path, "w") as f:
                            f.write(text)
                        command += [option, path]
                result = subprocess.run(command, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(reason, result.stderr)
                if name in ("hall type", "box type"):
                    self.assertIn(shortcut, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(out))


class BrandSettings(unittest.TestCase):
    def test_the_names_and_icon_of_a_settings_file_go_into_the_build_and_the_installer(self):
        folder = tempfile.mkdtemp(prefix="morvane-brand-")
        self.addCleanup(shutil.rmtree, folder)
        icon = shutil.copy(os.path.join(OPTIONS.source, "tests", "shipping", "example.ico"), folder)
        settings = os.path.join(folder, "settings.txt")
        with open(settings, "w") as f:
            f.write("LauncherType=20\nProductName=%s\nPublisher=%s\nIcon=example.ico\n" % (PRODUCT, PUBLISHER))
        script = os.path.join(OPTIONS.source, "scripts", "launcher-settings.py")

        def printed(*options):
            return subprocess.run([sys.executable, script, "--settings", settings] + list(options),
                                  capture_output=True, text=True, check=True).stdout.splitlines()

        build = printed()
        # Without LauncherCaption the window is captioned with the product name.
        for line in ("-DMORVANE_LAUNCHER_CAPTION=" + PRODUCT, "-DMORVANE_PRODUCT_NAME=" + PRODUCT,
                     "-DMORVANE_PUBLISHER=" + PUBLISHER, "-DMORVANE_ICON=" + icon):
            self.assertIn(line, build)
        self.assertEqual(printed("--installer"), ["-DPRODUCT=" + PRODUCT, "-DPUBLISHER=" + PUBLISHER, "-DICON=" + icon])


class ShippedExecutables(unittest.TestCase):
    def test_the_launchers_pass_and_others_fail_with_the_reason(self):
        launchers = [os.path.join(OPTIONS.dist, "launcher.exe")]
        if os.path.exists(OPTIONS.shipped_launcher):
            launchers.append(OPTIONS.shipped_launcher)
        for path in launchers:
            with self.subTest(path=path):
                result = check_release(path)
                self.assertEqual(result.returncode, 0, result.stderr)
        cases = [(os.path.join(OPTIONS.bin, "flashkit", "probe_player_imports_plant.dll"),
                  "imports libraries that are not the system's: morvane_plant.dll"),
                 (os.path.join(OPTIONS.bin, "child_program.exe"), "no manifest")]
        if os.path.exists(OPTIONS.shipped_launcher):
            scratch = tempfile.mkdtemp(prefix="morvane-laa-")
            self.addCleanup(shutil.rmtree, scratch)
            cases.append((without_large_address_awareness(OPTIONS.shipped_launcher, scratch),
                          "a 32-bit program that is not large-address aware"))
        for path, reason in cases:
            with self.subTest(path=path):
                result = check_release(path)
                self.assertEqual(result.returncode, 1)
                self.assertIn(reason, result.stderr)

    def test_the_launcher_and_the_installer_carry_the_publishers_icon(self):
        example = icon_images(os.path.join(OPTIONS.source, "tests", "shipping", "example.ico"))
        self.assertEqual(icon_resources(os.path.join(OPTIONS.dist, "launcher.exe")), example)
        installer_icons = icon_resources(installer_path())
        for image in example:
            self.assertIn(image, installer_icons)

    def test_the_shipped_launcher_is_stripped_and_links_its_symbols(self):
        launcher = os.path.join(OPTIONS.dist, "launcher.exe")
        sections = subprocess.run([OPTIONS.objdump, "-h", launcher], capture_output=True, text=True,
                                  check=True).stdout
        self.assertNotIn(".debug_info", sections)
        self.assertIn(".gnu_debuglink", sections)
        self.assertLess(os.path.getsize(launcher), os.path.getsize(os.path.join(OPTIONS.bin, "launcher.exe")) // 2)


class WinePrefix:
    """A fresh Wine prefix with a server of its own; menus never reach the host's desktop."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="morvane-installer-")
        self.path = os.path.join(self.root, "prefix")
        self.drive_c = os.path.join(self.path, "drive_c")
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.run("wineboot", "-i", cwd=self.root)
        self.wait()
        # Wine links the shell folders to the host's home: here they stay inside.
        for folder in glob.glob(os.path.join(self.drive_c, "users", "*", "*")):
            if os.path.islink(folder):
                os.remove(folder)
                os.mkdir(folder)
        (self.user,) = [u for u in glob.glob(os.path.join(self.drive_c, "users", "*"))
                        if os.path.basename(u) not in ("Public", "public")]
        # The installer and the uninstaller delete: without drive Z: (the
        # host's root), a wrong path of theirs can reach nothing but this
        # prefix's own drive C:, where every program runs from.
        os.remove(os.path.join(self.path, "dosdevices", "z:"))

    def copy_in(self, path):
        """A copy of a host file on the prefix's drive C:, for Wine to run."""
        folder = tempfile.mkdtemp(dir=self.drive_c)
        return shutil.copy(path, folder)

    def run(self, *command, cwd=None, timeout=300):
        return subprocess.run([WINE] + list(command), env=self.env, cwd=cwd or self.drive_c, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def wait(self):
        """Until every program of the prefix has ended and the registry is saved."""
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    def unix(self, windows_path):
        """Where a path on the prefix's drive C lies."""
        drive, rest = windows_path.split(":", 1)
        if drive.upper() != "C":
            raise AssertionError("not on drive C: " + windows_path)
        return os.path.join(self.drive_c, *rest.strip("\\").split("\\"))

    def user_registry(self):
        with open(os.path.join(self.path, "user.reg"), encoding="latin-1") as f:
            return f.read()

    def files(self):
        """Every file below the users' folders, but their temporary files."""
        users = os.path.join(self.path, "drive_c", "users")
        return {os.path.relpath(os.path.join(folder, name), users)
                for folder, _, names in os.walk(users) for name in names
                if os.sep + "Temp" not in folder}

    def remove(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


class Installer(unittest.TestCase):
    def test_install_run_upgrade_uninstall(self):
        prefix = WinePrefix()
        self.addCleanup(prefix.remove)
        programs = os.path.join(prefix.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
        install = os.path.join(prefix.user, "AppData", "Local", PRODUCT)
        log_folder = os.path.join(prefix.user, "Documents", "vasklog")
        before = prefix.files()
        installer = prefix.copy_in(installer_path())

        # A silent first install: the files, the publisher's configuration,
        # the log folder, the shortcut and the uninstall entry.
        self.assertEqual(prefix.run(installer, "/S"), 0)
        prefix.wait()
        self.assertEqual(sorted(os.listdir(install)), ["config.txt", "launcher.exe", "uninstall.exe"])
        with open(os.path.join(install, "config.txt")) as f, open(OPTIONS.config) as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(os.path.isdir(log_folder))
        shortcut = os.path.join(programs, PRODUCT + ".lnk")
        target = shortcut_target(shortcut)
        self.assertEqual(os.path.normcase(prefix.unix(target)), os.path.normcase(os.path.join(install, "launcher.exe")))
        registry = prefix.user_registry()
        self.assertIn(UNINSTALL_KEY, registry)
        entry = registry[registry.index(UNINSTALL_KEY):].split("\n\n")[0]
        self.assertIn('"DisplayVersion"="%s"' % OPTIONS.version, entry)
        self.assertIn('"DisplayName"="%s"' % PRODUCT, entry)
        self.assertIn('"Publisher"="%s"' % PUBLISHER, entry)
        self.assertIn('"UninstallString"="\\"%s\\\\uninstall.exe\\""' % target.rsplit("\\", 1)[0].replace("\\", "\\\\"),
                      entry)
        installed = prefix.files() - before
        self.assertEqual(len(installed), 4, installed)
        self.assertTrue(verifies(os.path.join(install, "uninstall.exe")))

        # The installed launcher, started as its shortcut starts it (its target,
        # no arguments) with the demo server's configuration of a publisher's
        # own launcher, installs and starts the demo game.
        release = flow.Release()
        self.addCleanup(release.remove)
        release.publish(1)
        server = flow.DemoServer(install, release.folder, launcher_type=20)
        self.addCleanup(server.stop)
        prefix.env.update(flow.GAME_ENVIRONMENT)  # the demo game closes itself
        with open(os.path.join(install, "config.txt"), "rb") as f:
            demo_config = f.read()
        log_file = os.path.join(log_folder, "log.txt")

        def read_log():
            with open(log_file, encoding="latin-1") as f:
                return f.read()

        code = prefix.run(target, cwd=install, timeout=flow.RUN_TIMEOUT)
        prefix.wait()
        log = read_log()
        self.assertEqual(code, 0, log)
        self.assertIn("FlashLog: Release installed: version", log)
        self.assertTrue(os.path.exists(os.path.join(install, "played.txt")))

        # Things of the player's that the uninstaller must leave alone.
        decoys = [os.path.join(install, "notes.txt"), os.path.join(programs, "Other game.lnk")]
        for decoy in decoys:
            with open(decoy, "w") as f:
                f.write("mine")

        # While the launcher runs (it waits for the game), neither the
        # installer nor the uninstaller touches anything: both end with 2.
        os.remove(log_file)
        running = subprocess.Popen([WINE, target], cwd=install,
                                   env=dict(prefix.env, MORVANE_DEMO_SECONDS="300"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + flow.RUN_TIMEOUT
        while not (os.path.exists(log_file) and "Game started: demo_game.exe" in read_log()):
            self.assertIsNone(running.poll(), read_log() if os.path.exists(log_file) else "no log")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.5)
        # Only the installer's own files: the game may still be writing its own.
        def installers_files():
            return {name: os.stat(os.path.join(install, name)).st_mtime_ns
                    for name in ("config.txt", "launcher.exe", "uninstall.exe")}

        unchanged = installers_files()
        self.assertEqual(prefix.run(installer, "/S"), 2)
        # The uninstaller takes all that follows "_?=" as its folder, which must
        # not be quoted as Wine quotes an argument with a blank: cmd puts it there.
        prefix.env["INSTALL_FOLDER"] = target.rsplit("\\", 1)[0]
        self.assertEqual(prefix.run("cmd", "/c", "uninstall.exe", "/S", "_?=%INSTALL_FOLDER%", cwd=install), 2)
        self.assertEqual(installers_files(), unchanged)
        self.assertIn(UNINSTALL_KEY, prefix.user_registry())
        for program in ("demo_game.exe", "launcher.exe"):
            prefix.run("taskkill", "/f", "/im", program)
        running.wait(timeout=60)
        prefix.wait()

        # An upgrade keeps the configuration in place.
        self.assertEqual(prefix.run(installer, "/S"), 0)
        prefix.wait()
        with open(os.path.join(install, "config.txt"), "rb") as f:
            self.assertEqual(f.read(), demo_config)
        self.assertIn(UNINSTALL_KEY, prefix.user_registry())

        # The uninstaller removes what the installer put there, and only that.
        played = prefix.files()
        self.assertEqual(prefix.run(os.path.join(install, "uninstall.exe"), "/S"), 0)
        prefix.wait()
        self.assertEqual(prefix.files(), played - installed)
        self.assertNotIn(UNINSTALL_KEY, prefix.user_registry())
        for decoy in decoys:
            self.assertTrue(os.path.exists(decoy), decoy)
        self.assertTrue(os.path.exists(os.path.join(log_folder, "log.txt")))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the project's root")
    parser.add_argument("--bin", required=True, help="the 64-bit test build's program folder")
    parser.add_argument("--dist", required=True, help="the release made from it")
    parser.add_argument("--config", required=True, help="the configuration the release's installer carries")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--objdump", required=True, help="the build's objdump")
    parser.add_argument("--publisher", required=True, help="the native morvane-publish program (the demo release)")
    parser.add_argument("--shipped-launcher", required=True, help="the 32-bit build's launcher, checked when built")
    OPTIONS, rest = parser.parse_known_args()
    flow.OPTIONS = argparse.Namespace(bin=OPTIONS.bin, source=OPTIONS.source, publisher=OPTIONS.publisher)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
