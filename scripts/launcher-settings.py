#!/usr/bin/env python3
"""The launcher settings a release ships, checked before anything is built.

The settings (LauncherType, LauncherCaption, SwfUrl, LoginUrl) are those of
the build (its CMake cache, or the described defaults), then those of the
publisher's settings file, then those of the config.txt the installer puts
beside the launcher, read as the launcher reads it. A configuration with which
the installed launcher cannot start is refused with the reason (exit code 1).
Otherwise the build settings of a shipping build are printed, one CMake
definition a line: the settings file's, the described defaults for the rest.

The publisher's names and icon (ProductName, Publisher, Icon) are the build's
or the settings file's; config.txt cannot change them. They go into the
launcher's resources and into the installer (product name, install folder,
shortcut, uninstall entry). Without LauncherCaption the settings file's
ProductName is also the window caption.

The settings file has one "Key=Value" a line; blank lines and lines starting
with '#' are skipped; the keys are LauncherType, LauncherCaption, SwfUrl,
LoginUrl, ProductName, Publisher and Icon (a .ico file; a relative path is
taken from the settings file's folder).
"""

import argparse
import json
import os
import re
import struct
import sys

# Key of the settings file and of config.txt -> the build setting.
BUILD_SETTINGS = {
    "LauncherType": "MORVANE_LAUNCHER_TYPE",
    "LauncherCaption": "MORVANE_LAUNCHER_CAPTION",
    "SwfUrl": "MORVANE_SWF_URL",
    "LoginUrl": "MORVANE_LOGIN_URL",
    "ProductName": "MORVANE_PRODUCT_NAME",
    "Publisher": "MORVANE_PUBLISHER",
    "Icon": "MORVANE_ICON",
}
# The settings only a build sets: config.txt does not name them.
BRAND_SETTINGS = ("ProductName", "Publisher", "Icon")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DEFAULTS = {
    "LauncherType": "11",
    "LauncherCaption": "TarvikLauncher",
    "SwfUrl": "https://res.tarvik.com/micro/loginswjoy.swf",
    "LoginUrl": "https://radav.tarvik.com/embed/3606/",
    "ProductName": "Morvane",
    "Publisher": "Tarvik",
    "Icon": os.path.normpath(os.path.join(SOURCE, "src", "res", "launcher.ico")),
}
# What Windows refuses in a file name (the install folder, the shortcut), and
# its device names, which name no file whatever follows their dot.
FORBIDDEN_IN_FILE_NAMES = '<>:"/\\|?*'
DEVICE_NAMES = re.compile(r"^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\.|$)", re.IGNORECASE)
PLATFORMS = {1: ("the QQ Game Hall", "its start arguments"), 10: ("the XunLei game box", "its openid argument")}
LOGIN_TYPES = (2, 3, 4, 11)
OWN_DISTRIBUTION = 20


class Refused(Exception):
    pass


def decimal_value(text):
    """The number a resource text gives the launcher: leading blanks, a sign, digits; 0 without digits."""
    text = text.lstrip()
    sign = -1 if text[:1] == "-" else 1
    if text[:1] in "+-":
        text = text[1:]
    digits = ""
    for c in text:
        if not c.isdigit():
            break
        digits += c
    return sign * int(digits) if digits else 0


def build_cache(path):
    """The settings a build was configured with (its CMakeCache.txt)."""
    settings = dict(DEFAULTS)
    names = {name: key for key, name in BUILD_SETTINGS.items()}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            name = name.split(":", 1)[0]
            if name in names:
                settings[names[name]] = value
    return settings


def settings_file(path):
    settings = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, equals, value = line.partition("=")
            key, value = key.strip(), value.strip()
            if not equals or key not in BUILD_SETTINGS:
                raise Refused("%s line %d: not one of %s=VALUE" % (path, number, ", ".join(BUILD_SETTINGS)))
            if key in settings:
                raise Refused("%s line %d: %s given twice" % (path, number, key))
            if key == "Icon" and value:
                value = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(path)), value))
            settings[key] = value
    if "ProductName" in settings and "LauncherCaption" not in settings:
        settings["LauncherCaption"] = settings["ProductName"]
    return settings


def config_file(path):
    """The settings a config.txt overrides, as the launcher applies them."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    try:
        # The launcher's parser ignores what follows the value.
        root, _ = json.JSONDecoder(object_pairs_hook=list).raw_decode(text.lstrip(" \t\r\n"))
    except ValueError as error:
        raise Refused("%s is not JSON (%s): the launcher would ignore all of it" % (path, error))
    if not isinstance(root, list):
        return {}
    settings = {}
    for key in BUILD_SETTINGS:
        if key in BRAND_SETTINGS:
            continue
        # The first member of the name, whatever its case, decides.
        members = [value for name, value in root if name.lower() == key.lower()]
        if not members:
            continue
        value = members[0]
        if key == "LauncherType":
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                settings[key] = str(int(value))
        elif isinstance(value, str):
            settings[key] = value
    return settings


def check_text(key, value):
    """Text the launcher's resources and the installer carry as they are."""
    if not value:
        raise Refused("%s is empty" % key)
    if not all(" " <= c <= "~" for c in value):
        raise Refused("%s %r is not printable ASCII text (the launcher's resources are read in the GBK code page)"
                      % (key, value))
    for c in '"\\$':
        if c in value:
            raise Refused("%s %r holds %s, which the launcher's resources or the installer would not keep as it is"
                          % (key, value, c))


def check_file_name(key, value):
    """A name Windows takes for a folder, a shortcut and a registry key."""
    forbidden = sorted(set(c for c in value if c in FORBIDDEN_IN_FILE_NAMES))
    if forbidden:
        raise Refused("%s %r holds %s, which Windows refuses in a folder's name" % (key, value, " ".join(forbidden)))
    if value != value.strip() or value.endswith("."):
        raise Refused("%s %r starts or ends with a blank or ends with a dot, which Windows drops from a folder's name"
                      % (key, value))
    if DEVICE_NAMES.match(value):
        raise Refused("%s %r is the name of a Windows device, which no folder can have" % (key, value))


def icon_fault(data):
    """Why the bytes are no .ico file: a header, a directory of images, each within the file, a PNG or a bitmap."""
    if len(data) < 6 or struct.unpack_from("<HH", data) != (0, 1):
        return "it does not start as an icon file does"
    (count,) = struct.unpack_from("<H", data, 4)
    if count == 0 or len(data) < 6 + 16 * count:
        return "it lists no images, or fewer than it says"
    for index in range(count):
        # A directory entry: width, height, colours, reserved, planes, bits, size, offset.
        size, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
        image = data[offset:offset + size]
        if size < 40 or len(image) != size:
            return "its image %d does not lie within the file" % (index + 1)
        if not image.startswith(b"\x89PNG\r\n\x1a\n") and struct.unpack_from("<I", image)[0] != 40:
            return "its image %d is neither a PNG nor a bitmap" % (index + 1)
    return None


def check_brand(settings):
    check_text("ProductName", settings["ProductName"])
    check_file_name("ProductName", settings["ProductName"])
    check_text("Publisher", settings["Publisher"])
    if not settings["Icon"] or re.search(r'["\\]', settings["Icon"]):
        raise Refused("Icon %r is no path the launcher's build takes (empty, or with quotes or backslashes)"
                      % settings["Icon"])
    try:
        with open(settings["Icon"], "rb") as f:
            fault = icon_fault(f.read())
    except OSError as error:
        raise Refused("Icon %s cannot be read: %s" % (settings["Icon"], error.strerror))
    if fault:
        raise Refused("Icon %s is no .ico file: %s" % (settings["Icon"], fault))


def check(settings):
    launcher_type = decimal_value(settings["LauncherType"])
    if launcher_type in PLATFORMS:
        platform, arguments = PLATFORMS[launcher_type]
        raise Refused("LauncherType %d starts only from %s, with %s; the installer's shortcut never passes them, "
                      "so the launcher would end at once. A launcher of your own distribution is LauncherType %d"
                      % (launcher_type, platform, arguments, OWN_DISTRIBUTION))
    if launcher_type in LOGIN_TYPES:
        if not settings["LoginUrl"].strip():
            raise Refused("LauncherType %d shows a login page first, but LoginUrl is empty" % launcher_type)
    elif launcher_type != OWN_DISTRIBUTION:
        raise Refused("LauncherType %d is no launcher type: the launcher would end at once without a window "
                      "(types: 2, 3, 4, 11 with a login page, %d for your own distribution)"
                      % (launcher_type, OWN_DISTRIBUTION))
    if not settings["SwfUrl"].strip():
        raise Refused("SwfUrl is empty: the launcher has no movie to show")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--settings", help="the publisher's settings file, built into the launcher")
    parser.add_argument("--config", help="the config.txt the installer puts beside the launcher")
    parser.add_argument("--build-cache", help="the CMakeCache.txt of a build already made")
    parser.add_argument("--installer", action="store_true",
                        help="print the installer's definitions (PRODUCT, PUBLISHER, ICON) instead")
    options = parser.parse_args()
    try:
        settings = build_cache(options.build_cache) if options.build_cache else dict(DEFAULTS)
        built = settings_file(options.settings) if options.settings else {}
        settings.update(built)
        if options.config:
            settings.update(config_file(options.config))
        check(settings)
        check_brand(settings)
    except (Refused, OSError, UnicodeDecodeError) as error:
        print("release: error: %s" % error, file=sys.stderr)
        return 1
    if options.installer:
        for name, key in (("PRODUCT", "ProductName"), ("PUBLISHER", "Publisher"), ("ICON", "Icon")):
            print("-D%s=%s" % (name, settings[key]))
        return 0
    shipped = dict(DEFAULTS, **built)
    for key, name in BUILD_SETTINGS.items():
        print("-D%s=%s" % (name, shipped[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
