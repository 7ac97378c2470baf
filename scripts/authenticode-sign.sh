#!/usr/bin/env bash
# Signs Windows executables in place with Authenticode (osslsigncode, SHA-256).
# Used by scripts/release.sh, also by the installer compiler for the
# uninstaller it writes. The signer comes from the environment:
#   MORVANE_SIGN_PKCS12      certificate and key in one PKCS#12 file, or
#   MORVANE_SIGN_CERT        certificate (PEM or DER, with its chain) and
#   MORVANE_SIGN_KEY         its private key (PEM or DER)
#   MORVANE_SIGN_PASS_FILE   the key's password, in a file (optional)
#   MORVANE_SIGN_TIMESTAMP   an RFC 3161 timestamp server's address (optional)
# Usage: authenticode-sign.sh FILE...
set -euo pipefail

die() { printf 'authenticode-sign: error: %s\n' "$*" >&2; exit 1; }

signer=()
if [[ -n ${MORVANE_SIGN_PKCS12:-} ]]; then
  signer=(-pkcs12 "$MORVANE_SIGN_PKCS12")
elif [[ -n ${MORVANE_SIGN_CERT:-} && -n ${MORVANE_SIGN_KEY:-} ]]; then
  signer=(-certs "$MORVANE_SIGN_CERT" -key "$MORVANE_SIGN_KEY")
else
  die "no signer: set MORVANE_SIGN_PKCS12, or MORVANE_SIGN_CERT and MORVANE_SIGN_KEY"
fi
# The password never appears on a command line.
[[ -n ${MORVANE_SIGN_PASS_FILE:-} ]] && signer+=(-readpass "$MORVANE_SIGN_PASS_FILE")
[[ -n ${MORVANE_SIGN_TIMESTAMP:-} ]] && signer+=(-ts "$MORVANE_SIGN_TIMESTAMP")

for file in "$@"; do
  [[ -f $file ]] || die "no such file: $file"
  signed=$file.signing
  rm -f "$signed"
  osslsigncode sign "${signer[@]}" -h sha256 -n "Morvane Launcher" -i "https://www.tarvik.com/" \
    -in "$file" -out "$signed" >/dev/null || { rm -f "$signed"; die "signing failed: $file"; }
  mv "$signed" "$file"
done
