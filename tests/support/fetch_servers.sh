#!/usr/bin/env bash
# The FTP servers the tests run beside vsftpd: Debian's proftpd and pure-ftpd conflict as
# installed packages (each provides ftp-server), so each is fetched as a package and
# unpacked into a folder of its own (proftpd with the package of its TLS module). Their
# libraries are ordinary packages (APT_PACKAGES).
# Usage: fetch_servers.sh DEST
set -euo pipefail
dest=${1:?destination folder}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

fetch() {  # name, then the packages unpacked into $dest/name
  local name=$1
  shift
  # The marker names what was unpacked, so a package added to the list is fetched next time.
  [ "$(cat "$dest/$name/.unpacked" 2>/dev/null)" = "$*" ] && return 0
  local work
  work=$(mktemp -d)
  # apt's download user must be able to write the folder it downloads into.
  chmod 0777 "$work"
  # Package lists older than the archive name files it no longer has: refresh once and retry.
  (cd "$work" && { apt-get download -qq "$@" || { apt-get update -qq && apt-get download -qq "$@"; }; })
  rm -rf "${dest:?}/$name"
  mkdir -p "$dest/$name"
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dest/$name"; done
  rm -rf "$work"
  echo "$*" >"$dest/$name/.unpacked"
  echo "unpacked $name: $*"
}

# mod_tls, which proftpd loads from its module folder, comes in proftpd-mod-crypto.
fetch proftpd proftpd-core proftpd-mod-crypto
fetch pure-ftpd pure-ftpd pure-ftpd-common
