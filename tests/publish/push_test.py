#!/usr/bin/env python3
"""morvane-publish push against a real S3-compatible server (s3rver, started
here on 127.0.0.1): the objects' bytes and cache headers, a second push that
uploads only what is new, and a push killed before each of its uploads, after
which no manifest in the store names a chunk that is not there."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

ARGS = None
BUCKET = "releases"
PREFIX = "game/live"
IMMUTABLE = "public, max-age=31536000, immutable"
TOP_LEVEL = "public, max-age=60"
S3RVER = Path(os.environ.get("MORVANE_DEPS_DIR", Path.home() / ".cache/morvane-deps")) / "node/node_modules/.bin/s3rver"


class S3Server:
    """s3rver on a port of its choosing, its data in a folder of its own."""

    def __init__(self, folder):
        folder.mkdir()
        self.process = subprocess.Popen(
            [str(S3RVER), "-d", str(folder), "-a", "127.0.0.1", "-p", "0", "--configure-bucket", BUCKET, "--silent"],
            stdout=subprocess.PIPE, text=True)
        line, match = "", None
        for _ in range(5):  # a blank line comes first
            line = self.process.stdout.readline()
            match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if match or not line:
                break
        if not match:
            self.stop()
            raise RuntimeError("s3rver did not start: " + line)
        self.endpoint = "http://127.0.0.1:" + match.group(1)

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)
        self.process.stdout.close()

    def get(self, key):
        with urllib.request.urlopen(f"{self.endpoint}/{BUCKET}/{key}", timeout=10) as reply:
            return reply.read(), reply.headers

    def keys(self):
        keys, token = {}, None
        for _ in range(100):
            query = "list-type=2&prefix=" + PREFIX + "/" + ("&continuation-token=" + token if token else "")
            with urllib.request.urlopen(f"{self.endpoint}/{BUCKET}?{query}", timeout=10) as reply:
                root = ET.fromstring(reply.read())
            ns = {"s3": root.tag.split("}")[0].strip("{")} if root.tag.startswith("{") else {}
            find = (lambda e, t: e.find("s3:" + t, ns)) if ns else (lambda e, t: e.find(t))
            for item in root.iter(root.tag.split("}")[0] + "}Contents" if ns else "Contents"):
                keys[find(item, "Key").text[len(PREFIX) + 1:]] = int(find(item, "Size").text)
            truncated = find(root, "IsTruncated")
            if truncated is None or truncated.text != "true":
                return keys
            token = find(root, "NextContinuationToken").text
        raise RuntimeError("listing too long")


def run(*args, env=None, check=True):
    result = subprocess.run([ARGS.publisher, *args], capture_output=True, text=True, env=env, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({result.returncode}): {result.stderr}")
    return result


def make_release_folder(work):
    """Two releases of a small game, the second sharing most of its chunks."""
    game, out, key = work / "game", work / "out", work / "release.key"
    game.mkdir()
    run("keygen", str(key))
    (game / "game.exe").write_bytes(b"MZ" + os.urandom(3000))
    (game / "data.bin").write_bytes(os.urandom(200_000))
    run("publish", str(game), str(out), "--key", str(key), "--version", "1", "--level", "1")
    (game / "extra.txt").write_bytes(b"new in version 2\n" * 100)
    run("publish", str(game), str(out), "--key", str(key), "--version", "2", "--level", "1")
    # Not a release's file: a push leaves it alone.
    (out / "notes.txt").write_text("private")
    return out


def release_files(out):
    files = {}
    for path in out.rglob("*"):
        if path.is_file() and path.name != "notes.txt":
            files[path.relative_to(out).as_posix()] = path.read_bytes()
    return files


def chunks_named(manifest_text):
    manifest = json.loads(manifest_text)
    if manifest["format"] == 2:
        return {"chunks/" + chunk[2] + ".zst" for f in manifest["files"] for chunk in f["chunks"]}
    return {f["packed"] for f in manifest["files"]}


class PushTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="morvane-push-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.out = make_release_folder(self.work)
        self.credentials = self.work / "credentials"
        self.credentials.write_text("[default]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n")

    def start_server(self, name="store"):
        server = S3Server(self.work / name)
        self.addCleanup(server.stop)
        return server

    def push(self, server, env=None, check=True):
        return run("push", str(self.out), f"s3://{BUCKET}/{PREFIX}/", "--endpoint", server.endpoint,
                   "--credentials", str(self.credentials), env=env, check=check)

    def test_push_uploads_the_folder_with_its_cache_headers_and_then_only_what_is_new(self):
        server = self.start_server()
        self.push(server)
        files = release_files(self.out)
        self.assertEqual(set(server.keys()), set(files))
        for name, data in files.items():
            body, headers = server.get(f"{PREFIX}/{name}")
            self.assertEqual(body, data, name)
            top_level = "/" not in name
            self.assertEqual(headers["Cache-Control"], TOP_LEVEL if top_level else IMMUTABLE, name)

        self.assertIn("0 objects uploaded", self.push(server).stdout)
        game = self.work / "game"
        (game / "data.bin").write_bytes((game / "data.bin").read_bytes()[:100_000] + b"changed")
        run("publish", str(game), str(self.out), "--key", str(self.work / "release.key"), "--version", "3",
            "--level", "1")
        before = set(release_files(self.out)) - set(files)
        summary = self.push(server).stdout
        changed_top_level = [n for n in files if "/" not in n and (self.out / n).exists()
                             and (self.out / n).read_bytes() != files[n]]
        new_top_level = [n for n in before if "/" not in n]
        expected = len(before) + len(changed_top_level)
        self.assertIn(f"{expected} objects uploaded", summary)
        self.assertEqual(set(server.keys()), set(release_files(self.out)))
        self.assertTrue(new_top_level or changed_top_level)

    def test_credentials_from_the_environment(self):
        server = self.start_server()
        env = dict(os.environ, AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY="S3RVER")
        run("push", str(self.out), f"s3://{BUCKET}/{PREFIX}", "--endpoint", server.endpoint, env=env)
        self.assertEqual(set(server.keys()), set(release_files(self.out)))

    def test_a_push_killed_before_any_upload_never_leaves_a_manifest_without_its_chunks(self):
        total = len(release_files(self.out))
        for kill in range(1, total + 1):
            with self.subTest(kill=kill):
                server = self.start_server(f"store-{kill}")
                result = self.push(server, env=dict(os.environ, MORVANE_PUSH_TEST_KILL=str(kill)), check=False)
                self.assertEqual(result.returncode, 9, result.stderr)
                stored = server.keys()
                self.assertEqual(len(stored), kill - 1)
                for name in stored:
                    if name.endswith("manifest.json"):
                        body, _ = server.get(f"{PREFIX}/{name}")
                        missing = chunks_named(body) - set(stored)
                        self.assertFalse(missing, f"{name} names {sorted(missing)[:3]}")
                        self.assertIn(name + ".sig", stored)
                    if name.startswith("manifest.json"):
                        self.assertTrue(any(n.startswith("releases/") for n in stored))
                # The push goes on where it stopped.
                self.assertIn(f"{total - kill + 1} objects uploaded", self.push(server).stdout)
                server.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--publisher", required=True)
    ARGS, rest = parser.parse_known_args()
    if not S3RVER.exists():
        print(f"SKIP: no s3rver at {S3RVER} (scripts/bootstrap.sh installs it)")
        return 0
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
