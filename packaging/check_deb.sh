#!/usr/bin/env bash
# Checks the packages that `make deb` built: check_deb.sh BUILD_DIR [--install]
# What each holds, that the agent's needs no Qt, lintian without errors, the system unit
# verified and rated by systemd-analyze (where it is installed), and the packaged program
# running. --install also installs both, asks the installed program for its version (the
# window module found where the package put it) and removes them again.
set -euo pipefail
build=$(cd "$1" && pwd)
agent=$(ls "$build"/tarnvik_*.deb)
window=$(ls "$build"/tarnvik-window_*.deb 2>/dev/null || true)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
expect() {
  local deb=$1; shift
  local listing; listing=$(contents "$deb")
  for path in "$@"; do
    grep -Eq "^${path}\$" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
expect "$agent" /usr/bin/tarnvik /usr/bin/tarnvik-sign '/usr/lib/[^/]+/tarnvik/tvupd' \
  /usr/share/man/man1/tarnvik.1.gz /usr/share/man/man1/tvupd.1.gz /usr/share/man/man1/tarnvik-sign.1.gz \
  /lib/systemd/system/tarnvik.service /usr/lib/systemd/user/tarnvik.service /usr/share/tarnvik/home/Init.txt \
  /usr/share/doc/tarnvik/copyright
depends=$(dpkg-deb -f "$agent" Depends)
grep -q libsodium <<<"$depends" || fail "the agent's dependencies lack libsodium: $depends"
if grep -qi qt <<<"$depends"; then fail "the agent depends on Qt: $depends"; fi
if [ -n "$window" ]; then
  expect "$window" '/usr/lib/[^/]+/tarnvik/tarnvik-window.so' /etc/xdg/autostart/tarnvik.desktop
  grep -q 'tarnvik (= ' <<<"$(dpkg-deb -f "$window" Depends)" || fail "the window package does not need its agent"
fi

if command -v lintian >/dev/null; then
  # Errors fail the check; warnings are printed for the maker to read.
  lintian --fail-on error --suppress-tags dir-or-file-in-opt "$agent" $window
fi

dpkg-deb -x "$agent" "$scratch/root"
"$scratch/root/usr/bin/tarnvik" --version | head -1 | grep -q '^tarnvik ' || fail "the packaged program does not run"
if command -v systemd-analyze >/dev/null; then
  unit="$scratch/root/lib/systemd/system/tarnvik.service"
  # The units ours name (network-online.target, the basic targets) come from this system.
  cp -rn /lib/systemd/system/. "$scratch/root/lib/systemd/system/" 2>/dev/null || true
  systemd-analyze verify --man=no --root="$scratch/root" "$unit" "$scratch/root/usr/lib/systemd/user/tarnvik.service"
  # The exposure as systemd rates it, at most 2.0 (the threshold counts tenths).
  systemd-analyze security --offline=yes --root="$scratch/root" --threshold=20 "$unit" | tail -1
fi

if [ "${2:-}" = --install ]; then
  dpkg -i "$agent" $window
  version=$(tarnvik --version)
  echo "$version"
  if [ -n "$window" ]; then grep -q "window: module /usr/lib/" <<<"$version" || fail "the installed window module is not found"; fi
  dpkg -r tarnvik-window tarnvik >/dev/null
fi
echo "check_deb: $(basename "$agent") ${window:+and $(basename "$window")} pass"
