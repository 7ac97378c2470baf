#!/usr/bin/env bash
# Makes a release a publisher hands to players, in dist/ (or --out):
#   launcher.exe                      the shipped launcher, stripped and signed
#   morvane-setup-<version>-<arch>.exe the installer (its uninstaller too), signed
#   symbols/                          the debugging information kept apart from
#                                     the launcher and the player module it carries
#   SHA256SUMS                        the sums of all of the above
#   test-certificate.pem              only when no certificate was given: the
#                                     throwaway certificate the files are signed with
# The version comes from the project's VERSION file. Every executable is
# checked before it ships (system libraries only, version resource, manifest,
# icon) and every signature is verified.
#
# Usage: scripts/release.sh --release-key HEX [options]
#   --release-key HEX   the publisher's release key, built into the shipped launcher
#                       (needed by a shipping build, unused with --from-build)
#   --pkcs12 FILE       the publisher's code-signing certificate and key, or
#   --cert FILE --key FILE   the certificate (with its chain) and its key
#   --pass-file FILE    the key's password, read from a file
#   --timestamp URL     an RFC 3161 timestamp server (recommended with a real certificate)
#   --ca-file FILE      the root certificates the signatures are verified against
#                       (default: the system's bundle)
#   --settings FILE     the publisher's launcher settings built into the shipped
#                       launcher, one Key=Value a line: LauncherType (20: a launcher
#                       of your own, started from its shortcut), SwfUrl, LoginUrl,
#                       LauncherCaption, and the publisher's names and icon on
#                       the launcher and its installer: ProductName, Publisher,
#                       Icon (unused with --from-build, whose build's own are taken)
#   --config FILE       a config.txt the installer puts beside the launcher on a
#                       first install (an upgrade keeps the one in place)
#   --out DIR           where the release goes (default: dist)
#   --arch ARCH         i686 (default: the shipped launcher) or x86_64
#   --unsigned-movie-accepted  the shipped launcher runs a movie from the network
#                       without its signature (MORVANE_UNSIGNED_MOVIE, with the risk
#                       named; see docs/publishing.md); by default only a signed one runs
#   --from-build DIR    package the launcher of a build already made (its bin
#                       folder) instead of making a shipping build; the tests
#                       package their 64-bit test build so
# A configuration with which the installed launcher cannot start (a type that
# needs a platform's arguments, a login type without LoginUrl, no SwfUrl, an
# unknown type) is refused, with the reason, before anything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { printf 'release: %s\n' "$*"; }
die() { printf 'release: error: %s\n' "$*" >&2; exit 1; }

release_key= settings= pkcs12= cert= key= pass_file= timestamp= ca_file= config= out=$root/dist arch=i686 from_build=
unsigned_movie=OFF
while (($#)); do
  case $1 in
    --release-key) release_key=${2:?}; shift 2 ;;
    --pkcs12) pkcs12=$(realpath "${2:?}"); shift 2 ;;
    --cert) cert=$(realpath "${2:?}"); shift 2 ;;
    --key) key=$(realpath "${2:?}"); shift 2 ;;
    --pass-file) pass_file=$(realpath "${2:?}"); shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --ca-file) ca_file=$(realpath "${2:?}"); shift 2 ;;
    --settings) settings=$(realpath "${2:?}"); shift 2 ;;
    --config) config=$(realpath "${2:?}"); shift 2 ;;
    --out) out=$(realpath -m "${2:?}"); shift 2 ;;
    --arch) arch=${2:?}; shift 2 ;;
    --from-build) from_build=$(realpath "${2:?}"); shift 2 ;;
    --unsigned-movie-accepted) unsigned_movie=ON; shift ;;
    -h|--help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
done

case $arch in
  i686) triple=i686-w64-mingw32 ;;
  x86_64) triple=x86_64-w64-mingw32 ;;
  *) die "--arch is i686 or x86_64" ;;
esac
if [[ -n $pkcs12 ]]; then
  [[ -z $cert && -z $key ]] || die "--pkcs12 or --cert with --key, not both"
elif [[ -n $cert || -n $key ]]; then
  [[ -n $cert && -n $key ]] || die "--cert and --key go together"
fi
version=$(head -n1 "$root/VERSION")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "VERSION holds no a.b.c.d version"

# The settings the installed launcher starts with: the build's, then the
# settings file's, then config.txt's.
check=(python3 "$root/scripts/launcher-settings.py")
if [[ -n $config ]]; then check+=(--config "$config"); fi
if [[ -n $from_build ]]; then
  [[ -z $settings ]] || die "--settings goes into a shipping build; --from-build packages a launcher already built"
  if [[ -f $from_build/../CMakeCache.txt ]]; then check+=(--build-cache "$from_build/../CMakeCache.txt"); fi
elif [[ -n $settings ]]; then
  check+=(--settings "$settings")
fi
launcher_settings=$("${check[@]}") || exit 1
# The names and icon the installer shows: those the launcher is built with.
mapfile -t installer_settings < <("${check[@]}" --installer)

if [[ -z $from_build ]]; then
  [[ $release_key =~ ^[0-9a-fA-F]+$ ]] || die "--release-key HEX is needed for a shipping build"
  "$root/scripts/bootstrap.sh"
  build=$root/build/release-$arch
  say "shipping build of the $arch launcher in $build"
  # The movie settings and the launcher settings given every time: a cache of
  # an earlier run keeps none.
  mapfile -t launcher_settings <<<"$launcher_settings"
  cmake --preset "$arch" -B "$build" -DMORVANE_SHIPPING=ON -DMORVANE_RELEASE_KEYS="$release_key" \
    "${launcher_settings[@]}" \
    -DMORVANE_UNSIGNED_MOVIE=$unsigned_movie -DMORVANE_UNSIGNED_MOVIE_IN_SHIPPING_ACCEPTED=$unsigned_movie \
    -DMORVANE_TESTS=OFF >/dev/null
  if [[ $unsigned_movie == ON ]]; then
    say "WARNING: this launcher runs a movie from the network that nobody signed (--unsigned-movie-accepted)"
  else
    say "this launcher runs a movie from the network only when the release key signed it"
  fi
  cmake --build "$build" --target launcher
  from_build=$build/bin
fi
[[ -f $from_build/launcher.exe ]] || die "no launcher.exe in $from_build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only an earlier release (which its marker names, even a failed one), or an
# empty folder, is replaced.
marker=.morvane-release
if [[ -e $out ]]; then
  [[ -f $out/$marker || -z $(ls -A "$out") ]] || die "$out is neither empty nor an earlier release"
  rm -rf "$out"
fi
mkdir -p "$out/symbols"
touch "$out/$marker"

# The signer: the publisher's, or a throwaway certificate made here.
if [[ -n $pkcs12 ]]; then
  export MORVANE_SIGN_PKCS12=$pkcs12
elif [[ -n $cert ]]; then
  export MORVANE_SIGN_CERT=$cert MORVANE_SIGN_KEY=$key
else
  say "no certificate given: signing with a throwaway test certificate"
  openssl req -x509 -newkey rsa:3072 -nodes -days 30 -keyout "$work/test-key.pem" \
    -out "$out/test-certificate.pem" -subj "/CN=Morvane test publisher (not trusted)" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  export MORVANE_SIGN_CERT=$out/test-certificate.pem MORVANE_SIGN_KEY=$work/test-key.pem
  # A throwaway certificate is its own authority.
  ca_file=$out/test-certificate.pem
fi
[[ -n $pass_file ]] && export MORVANE_SIGN_PASS_FILE=$pass_file
[[ -n $timestamp ]] && export MORVANE_SIGN_TIMESTAMP=$timestamp
sign=$root/scripts/authenticode-sign.sh

# Stripped, with the debugging information kept apart and named in the
# executable's debug link: a crash dump is read with the symbols file.
say "stripping the launcher; symbols in $out/symbols"
cp "$from_build/launcher.exe" "$out/launcher.exe"
"$triple-objcopy" --only-keep-debug "$out/launcher.exe" "$out/symbols/launcher.exe.debug"
"$triple-objcopy" --strip-all --add-gnu-debuglink="$out/symbols/launcher.exe.debug" "$out/launcher.exe"
# The player module inside the launcher was stripped by its build, which kept its symbols.
cp "$from_build/player.dll.debug" "$out/symbols/"

python3 "$root/scripts/check-release.py" --version "$version" "$out/launcher.exe"
"$sign" "$out/launcher.exe"

installer=$out/morvane-setup-$version-$arch.exe
say "installer $installer"
defines=(-DARCH="$arch" -DVERSION="$version" -DSTAGE="$out" -DOUTFILE="$installer" -DSIGN="$sign"
  "${installer_settings[@]}")
[[ -n $config ]] && defines+=(-DCONFIG="$config")
makensis -V2 -INPUTCHARSET UTF8 "${defines[@]}" "$root/installer/launcher.nsi"

# Every signature must verify.
verify=(osslsigncode verify)
[[ -n $ca_file ]] && verify+=(-CAfile "$ca_file")
for file in "$out/launcher.exe" "$installer"; do
  "${verify[@]}" -in "$file" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; die "signature of $file does not verify"; }
done

(cd "$out" && find . -type f ! -name SHA256SUMS ! -name "$marker" -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
say "done: $out"
