#!/usr/bin/env python3
"""The launcher's crash reports under Wine: the test build's switch makes it
fail on purpose, on its main thread or on a thread of its own, or throw a C++
exception nobody catches; the dump beside the log holds the exception record,
and the kept symbols name the function that failed.

--arch i686 runs a release of the shipped 32-bit build through
scripts/wine-run32 in the 32-bit prefix (MORVANE_WINEPREFIX32); it exits 77
(skipped) with the reason when this machine runs no 32-bit Windows programs
(scripts/wine32-setup.sh --check)."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
import patch_flow_test as flow  # noqa: E402  (the Wine prefix's log folder)
from minidump import Minidump, preferred_image_base  # noqa: E402

OPTIONS = None  # set in main()
SKIPPED = 77
ACCESS_VIOLATION = 0xC0000005
# What Wine raises for the same null-pointer store when its 32-bit side runs
# under QEMU user emulation: QEMU leaves the trap number of the signal's
# context at -1, so Wine cannot tell a page fault from other traps ("Got
# unexpected trap -1") and raises an illegal instruction instead.
ILLEGAL_INSTRUCTION = 0xC000001D
# The code the failures on purpose end with here; set in main().
FAULT_CODE = ACCESS_VIOLATION
UNCAUGHT_CPP_EXCEPTION = 0xE0435050
LOG_LINE = re.compile(r"^\[PID:\d+\]\[TID:\d+\]\[[\d:]+\] Unhandled exception 0x([0-9A-F]{8}) at "
                      r"(?:0x)?([0-9A-Fa-f]+) in thread (\d+), crash dump: (.+)$")


def run_crashing_launcher(where):
    environment = dict(os.environ, MORVANE_CRASH_TEST=where)
    if OPTIONS.arch == "i686":
        runner = "wine-run32"
        environment["MORVANE_WINEPREFIX32"] = flow.PREFIX
    else:
        runner = "wine-run"
    return subprocess.run([os.path.join(OPTIONS.source, "scripts", runner), OPTIONS.launcher],
                          env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=120).returncode


def functions_at(addresses, dump):
    """The function names the kept symbols give for addresses of the launcher."""
    with open(OPTIONS.launcher, "rb") as f:
        preferred = preferred_image_base(f.read())
    relocated = []
    for address in addresses:
        base, name = dump.module_at(address)
        if not name.lower().endswith("launcher.exe"):
            raise AssertionError("0x%x lies in %s, not in the launcher" % (address, name))
        relocated.append("0x%x" % (preferred + address - base))
    answer = subprocess.run([OPTIONS.addr2line, "-f", "-C", "-e", OPTIONS.symbols] + relocated,
                            capture_output=True, text=True, check=True)
    return answer.stdout.splitlines()[0::2]


def function_at(address, dump):
    return functions_at([address], dump)[0]


def launcher_addresses_on_stack(dump, thread_id):
    """The words of a thread's stack (pointers of the launcher's size) that
    point into the launcher's code, as return addresses do; each less one, so
    that a call that ends its function is still named after it."""
    _, stack = dump.stack(thread_id)
    size, form = (4, "I") if OPTIONS.arch == "i686" else (8, "Q")
    words = struct.unpack_from("<%d%s" % (len(stack) // size, form), stack)
    launcher = [(base, size) for base, size, name in dump.modules() if name.lower().endswith("launcher.exe")]
    return [w - 1 for w in words if any(base < w <= base + size for base, size in launcher)]


class CrashReport(unittest.TestCase):
    def setUp(self):
        self.log = flow.user_log_path()
        self.folder = os.path.dirname(self.log)
        open(self.log, "w").close()
        for name in self.dumps():
            os.remove(os.path.join(self.folder, name))

    def dumps(self):
        return sorted(n for n in os.listdir(self.folder) if n.endswith(".dmp"))

    def test_a_failure_on_any_thread_leaves_a_dump_naming_the_function(self):
        cases = [("main", "CrashOnPurpose"),
                 ("thread", "CrashOnPurposeInThread")]
        for where, function in cases:
            with self.subTest(where=where):
                for name in self.dumps():
                    os.remove(os.path.join(self.folder, name))
                open(self.log, "w").close()
                # Wine hands the low byte of the exit code to Linux.
                self.assertEqual(run_crashing_launcher(where), FAULT_CODE & 0xFF)

                with open(self.log, encoding="latin-1") as f:
                    lines = [m for m in map(LOG_LINE.match, f.read().splitlines()) if m]
                self.assertEqual(len(lines), 1)
                code, address, thread_id, path = lines[0].groups()
                self.assertEqual(int(code, 16), FAULT_CODE)
                self.assertEqual(len(self.dumps()), 1)
                self.assertEqual(path.rsplit("\\", 1)[1], self.dumps()[0])
                self.assertRegex(self.dumps()[0], r"^crash-\d{8}-\d{6}-\d+\.dmp$")

                with open(os.path.join(self.folder, self.dumps()[0]), "rb") as f:
                    dump = Minidump(f.read())
                dump_thread, dump_code, dump_address = dump.exception()
                self.assertEqual(dump_code, FAULT_CODE)
                self.assertEqual(dump_thread, int(thread_id))
                self.assertEqual(dump_address, int(address, 16))
                self.assertEqual(function_at(dump_address, dump), function)

    def test_an_uncaught_cpp_exception_leaves_a_dump_of_the_throwing_thread(self):
        self.assertEqual(run_crashing_launcher("throw"), UNCAUGHT_CPP_EXCEPTION & 0xFF)
        with open(self.log, encoding="latin-1") as f:
            text = f.read().splitlines()
        self.assertTrue(any(line.endswith("Uncaught C++ exception: thrown on purpose") for line in text), text)
        lines = [m for m in map(LOG_LINE.match, text) if m]
        self.assertEqual(len(lines), 1, text)
        code, _, thread_id, path = lines[0].groups()
        self.assertEqual(int(code, 16), UNCAUGHT_CPP_EXCEPTION)
        self.assertEqual([path.rsplit("\\", 1)[1]], self.dumps())

        with open(os.path.join(self.folder, self.dumps()[0]), "rb") as f:
            dump = Minidump(f.read())
        dump_thread, dump_code, _ = dump.exception()
        self.assertEqual((dump_thread, dump_code), (int(thread_id), UNCAUGHT_CPP_EXCEPTION))
        # Nothing was unwound: the throwing function is still on that thread's stack.
        names = functions_at(launcher_addresses_on_stack(dump, dump_thread), dump)
        self.assertTrue(any("ThrowOnPurpose" in name for name in names), names)

    def test_without_the_log_folder_the_launcher_still_ends(self):
        away = self.folder + ".away"
        os.rename(self.folder, away)
        try:
            self.assertEqual(run_crashing_launcher("thread"), FAULT_CODE & 0xFF)
            self.assertFalse(os.path.exists(self.folder))
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
            os.rename(away, self.folder)


def main():
    global OPTIONS, FAULT_CODE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the project's root")
    parser.add_argument("--launcher", required=True, help="the launcher of a test build")
    parser.add_argument("--symbols", required=True, help="the launcher's symbols")
    parser.add_argument("--addr2line", required=True, help="the build's addr2line")
    parser.add_argument("--arch", choices=("x86_64", "i686"), default="x86_64",
                        help="the launcher's build: i686 runs under scripts/wine-run32 in the 32-bit prefix")
    OPTIONS, rest = parser.parse_known_args()
    with open(OPTIONS.launcher, "rb") as f:
        pe = f.read(4096)
    machine = struct.unpack_from("<H", pe, struct.unpack_from("<I", pe, 0x3C)[0] + 4)[0]
    if machine != {"x86_64": 0x8664, "i686": 0x14C}[OPTIONS.arch]:
        parser.error("%s is not a launcher of the %s build" % (OPTIONS.launcher, OPTIONS.arch))
    if OPTIONS.arch == "i686":
        check = subprocess.run([os.path.join(OPTIONS.source, "scripts", "wine32-setup.sh"), "--check"],
                               capture_output=True, text=True)
        if check.returncode != 0:
            print("skipped: 32-bit Windows programs cannot run here: %s" % (check.stdout + check.stderr).strip())
            sys.exit(SKIPPED)
        if check.stdout.startswith("qemu"):
            FAULT_CODE = ILLEGAL_INSTRUCTION
            print("Wine's 32-bit side runs under %s: a null-pointer store is reported as 0x%08X, not 0x%08X"
                  % (check.stdout.strip(), ILLEGAL_INSTRUCTION, ACCESS_VIOLATION), file=sys.stderr)
        # The user's log and the dumps beside it are those of the 32-bit prefix.
        flow.PREFIX = os.environ.get("MORVANE_WINEPREFIX32",
                                     os.path.expanduser("~/.cache/morvane-wine/prefix32"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
