#!/usr/bin/env python3
"""Checks an executable of a release before it ships: it imports system
libraries only (no compiler runtime beside it), carries the version resource
with the project's version, a manifest and an icon, and a 32-bit program is
large-address aware. Prints what it found; exits 1 with the failures named.

Usage: check-release.py --version a.b.c.d FILE..."""

import argparse
import struct
import sys

# The libraries every supported Windows has in its system folder.
SYSTEM_LIBRARIES = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "gdiplus.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msimg32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "uxtheme.dll", "version.dll", "winhttp.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20


class PeFile:
    """The parts of a PE file's headers this check needs, bounds-checked by struct."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(sections):
            offset = optional + optional_size + 40 * i
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, offset + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("address 0x%x lies in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """The names of the libraries the import table names."""
        rva, _ = self.directories[1]
        names = []
        entry = self.offset(rva) if rva else None
        while entry is not None:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, entry)
            if not (lookup or name or thunks):
                break
            names.append(self.text(name))
            entry += 20
        return names

    def resources(self, kind):
        """The data of every resource of a numeric type, in every name and language."""
        rva, _ = self.directories[2]
        if not rva:
            return []
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def leaves(target):
            if target & 0x80000000:
                for _, child in entries(root + (target & 0x7FFFFFFF)):
                    yield from leaves(child)
            else:
                data_rva, size = struct.unpack_from("<II", self.data, root + target)
                start = self.offset(data_rva)
                yield self.data[start:start + size]

        return [leaf for ident, target in entries(root) if ident == kind for leaf in leaves(target)]

    def signed(self):
        _, size = self.directories[4]
        return size > 0


def file_version(version_resource):
    """The FILEVERSION of a version resource as a.b.c.d."""
    at = version_resource.find(struct.pack("<I", FIXED_FILE_INFO_SIGNATURE))
    if at < 0:
        return None
    most, least = struct.unpack_from("<II", version_resource, at + 8)
    return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def check(path, version):
    """The failures of one file, as sentences."""
    with open(path, "rb") as f:
        pe = PeFile(f.read())
    failures = []
    imports = pe.imports()
    print("%s: imports %s" % (path, ", ".join(imports)))
    foreign = [name for name in imports if name.lower() not in SYSTEM_LIBRARIES]
    if foreign:
        failures.append("imports libraries that are not the system's: " + ", ".join(foreign))
    versions = [file_version(v) for v in pe.resources(RT_VERSION)]
    if versions != [version]:
        failures.append("version resource %s, not %s" % (versions or "missing", version))
    manifests = pe.resources(RT_MANIFEST)
    if not any(b"<assembly" in m for m in manifests):
        failures.append("no manifest")
    if not pe.resources(RT_GROUP_ICON):
        failures.append("no icon")
    if pe.machine == IMAGE_FILE_MACHINE_I386 and not pe.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
        failures.append("a 32-bit program that is not large-address aware (2 GiB of address space)")
    return ["%s: %s" % (path, failure) for failure in failures]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True, help="the version the files must carry (a.b.c.d)")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    failures = [failure for path in options.files for failure in check(path, options.version)]
    for failure in failures:
        print("check-release: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
