#!/usr/bin/env python3
"""The launcher settings a release ships, checked before anything is built.

The settings (LauncherType, LauncherCaption, SwfUrl, LoginUrl) are those of
the build (its CMake cache, or the described defaults), then those of the
publisher's settings file, then those of the config.txt the installer puts
beside the launcher, read as the launcher reads it. A configuration with which
the installed launcher cannot start is refused with the reason (exit code 1).
Otherwise the build settings of a shipping build are printed, one CMake
definition a line: the settings file's, the described defaults for the rest.

The settings file has one "Key=Value" a line; blank lines and lines starting
with '#' are skipped; the keys are LauncherType, LauncherCaption, SwfUrl and
LoginUrl.
"""

import argparse
import json
import sys

# Key of the settings file and of config.txt -> the build setting.
BUILD_SETTINGS = {
    "LauncherType": "MORVANE_LAUNCHER_TYPE",
    "LauncherCaption": "MORVANE_LAUNCHER_CAPTION",
    "SwfUrl": "MORVANE_SWF_URL",
    "LoginUrl": "MORVANE_LOGIN_URL",
}
DEFAULTS = {
    "LauncherType": "11",
    "LauncherCaption": "TarvikLauncher",
    "SwfUrl": "https://res.tarvik.com/micro/loginswjoy.swf",
    "LoginUrl": "https://radav.tarvik.com/embed/3606/",
}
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
    """The four settings a build was configured with (its CMakeCache.txt)."""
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
            settings[key] = value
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
    options = parser.parse_args()
    try:
        settings = build_cache(options.build_cache) if options.build_cache else dict(DEFAULTS)
        built = settings_file(options.settings) if options.settings else {}
        settings.update(built)
        if options.config:
            settings.update(config_file(options.config))
        check(settings)
    except (Refused, OSError, UnicodeDecodeError) as error:
        print("release: error: %s" % error, file=sys.stderr)
        return 1
    shipped = dict(DEFAULTS, **built)
    for key, name in BUILD_SETTINGS.items():
        print("-D%s=%s" % (name, shipped[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
