#!/usr/bin/env bash
# Lets this machine (Debian 12, as root) run the 32-bit Windows build under
# Wine: Debian's wine32 (i386) beside wine64, so that a 64-bit prefix has its
# 32-bit side too. Where the kernel refuses 32-bit Linux programs (a kernel
# without, or with switched off, IA-32 emulation), Wine's 32-bit loader runs
# under QEMU user emulation, registered for i386 ELF programs through
# binfmt_misc; the wineserver and Wine's 64-bit programs stay native.
#
# QEMU must be 10.0 (bookworm-backports): bookworm's 7.2 runs the programs
# too, but each 32-bit Wine process then takes minutes to start (Wine's
# address space reservations go through QEMU's slow mmap emulation).
#
#   wine32-setup.sh           set up what is missing (idempotent; seconds when
#                             all is in place); ends with status 0 and a
#                             message when 32-bit programs cannot run here.
#   wine32-setup.sh --check   change nothing; status 0 when 32-bit programs
#                             run, else 1 with the reason on stdout.
#
# MORVANE_WINE32=off skips the setup (with a message).
set -euo pipefail

WINE32=/usr/lib/wine/wine
QEMU=/usr/bin/qemu-i386-static
QEMU_MIN_MAJOR=10
BINFMT=/proc/sys/fs/binfmt_misc
BINFMT_NAME=qemu-i386
# The i386 ELF header (executables and shared objects), as QEMU's own
# qemu-binfmt-conf.sh registers it.
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
BACKPORTS_LIST=/etc/apt/sources.list.d/morvane-bookworm-backports.sources

say() { printf 'wine32-setup: %s\n' "$*"; }

# How Wine's 32-bit loader runs: "native", "qemu <version>", or fails with
# the reason. QEMU_VERSION makes QEMU print its version instead of running
# the program; a native run ignores it and prints Wine's.
run_mode() {
  local out
  [[ -x $WINE32 ]] || { echo "Wine's 32-bit loader $WINE32 is missing (Debian package wine32:i386)"; return 1; }
  if ! out=$(QEMU_VERSION=1 "$WINE32" --version 2>&1); then
    # The shell's message ends with the system's reason ("Exec format error").
    echo "the kernel cannot run Wine's 32-bit loader $WINE32 (${out##*: }): it runs no 32-bit programs and no emulator is registered for them"
    return 1
  fi
  case $out in
    wine-*) echo native ;;
    "qemu-i386 version "*) out=${out#qemu-i386 version }; echo "qemu ${out%% *}" ;;
    *) echo "unexpected answer of $WINE32 --version: $out"; return 1 ;;
  esac
}

# Status 0 when 32-bit programs run well enough for the tests.
check() {
  local mode
  mode=$(run_mode) || { echo "$mode"; return 1; }
  if [[ $mode == qemu* ]]; then
    local major=${mode#qemu }
    major=${major%%.*}
    if ((major < QEMU_MIN_MAJOR)); then
      echo "32-bit programs run under QEMU ${mode#qemu }, which takes minutes per process; QEMU $QEMU_MIN_MAJOR or newer is needed (run scripts/bootstrap.sh)"
      return 1
    fi
  fi
  echo "$mode"
}

# Whether the kernel runs i386 ELF programs itself, with our registration
# (if any) switched off for the probe.
kernel_runs_i386() {
  local reg=$BINFMT/$BINFMT_NAME state=
  [[ -f $reg ]] && state=$(head -n1 "$reg")
  [[ $state == enabled ]] && echo 0 >"$reg"
  local rc=0
  QEMU_VERSION=1 "$WINE32" --version 2>/dev/null | grep -q '^wine-' || rc=1
  [[ $state == enabled ]] && echo 1 >"$reg"
  return $rc
}

apt_updated=0
apt_update() { ((apt_updated)) || apt-get update -q; apt_updated=1; }
installed() { [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]; }
apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; }

install_wine32() {
  installed wine32:i386 && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture to dpkg"
    dpkg --add-architecture i386
    apt_updated=0
  fi
  say "installing wine32:i386"
  apt_update
  apt_install wine32:i386
}

qemu_major() {
  local v
  v=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null) || return 0
  v=${v#*:}
  echo "${v%%.*}"
}

install_qemu() {
  local major
  major=$(qemu_major)
  [[ -n $major ]] && ((major >= QEMU_MIN_MAJOR)) && return 0
  if ! grep -rqsE '^[[:space:]]*(deb[[:space:]].*[[:space:]]bookworm-backports[[:space:]]|Suites:.*\bbookworm-backports\b)' \
      /etc/apt/sources.list /etc/apt/sources.list.d/; then
    say "adding Debian's bookworm-backports (for QEMU $QEMU_MIN_MAJOR; nothing else is taken from it)"
    cat >"$BACKPORTS_LIST" <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt_updated=0
  fi
  say "installing qemu-user-static from bookworm-backports"
  apt_update
  apt_install -t bookworm-backports qemu-user-static
}

# Registers QEMU for i386 ELF programs. Flag F opens the interpreter now, so
# a registration outlives an upgrade of the package but then still runs the
# old binary: it is renewed when the running QEMU is not the installed one.
register_qemu() {
  local reg=$BINFMT/$BINFMT_NAME want have
  if [[ ! -f $BINFMT/register ]]; then
    mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null || return 1
  fi
  want=$("$QEMU" -version | head -n1)
  if [[ -f $reg ]]; then
    have=$(QEMU_VERSION=1 "$WINE32" --version 2>/dev/null | head -n1 || true)
    [[ $(head -n1 "$reg") == enabled && $have == "$want" ]] && return 0
    echo -1 >"$reg"
  fi
  say "registering $QEMU for i386 programs (binfmt_misc)"
  printf '%s' ":$BINFMT_NAME:M::$I386_MAGIC:$I386_MASK:$QEMU:F" >"$BINFMT/register"
}

setup() {
  local why
  if [[ ${MORVANE_WINE32:-on} == off ]]; then
    say "MORVANE_WINE32=off: 32-bit Windows programs are not set up; their tests will be skipped"
    return 0
  fi
  if why=$(check); then
    say "32-bit Windows programs run here ($why)"
    return 0
  fi
  if ((EUID != 0)); then
    say "not root, nothing installed: 32-bit Windows programs cannot run here ($why); their tests will be skipped"
    return 0
  fi
  install_wine32
  if ! kernel_runs_i386; then
    install_qemu
    if ! register_qemu; then
      say "cannot use binfmt_misc here (mounting it or registering QEMU failed): 32-bit Windows programs cannot run; their tests will be skipped"
      return 0
    fi
  fi
  if why=$(check); then
    say "32-bit Windows programs run here ($why)"
  else
    say "32-bit Windows programs cannot run here: $why; their tests will be skipped"
  fi
}

case ${1:-} in
  --check) check ;;
  "") setup ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
