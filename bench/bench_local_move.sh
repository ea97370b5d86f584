#!/usr/bin/env bash
# A 512 MiB file moved by a file-to-file task (tarnvik --headless --once) against the same
# file copied by cp, alternating, on the same disk; prints the median wall-time ratio.
# Usage: bench_local_move.sh BUILD_DIR [SIZE_MIB] [ROUNDS]
set -euo pipefail
build=$1
size=${2:-512}
rounds=${3:-5}
agent="$build/tarnvik"
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tarnvik-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/a.bin"
# Init.txt lines end with CR LF.
sed 's/$/\r/' > "$work/home/Init.txt" <<INIT
[Tasks]
Type = 1
Name = "bench"
From = "$work/a.bin"
To = "$work/b.bin"
Rewrite = 1
Copy = 0
Mask = 0
-
INIT
sum=$(sha256sum < "$work/a.bin")
now() { date +%s.%N; }
agent_times=() cp_times=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now)
  XDG_CONFIG_HOME="$work/config" "$agent" --headless --once --home "$work/home" >/dev/null
  t1=$(now)
  mv "$work/b.bin" "$work/a.bin"
  t2=$(now)
  cp "$work/a.bin" "$work/c.bin"
  t3=$(now)
  rm -f "$work/c.bin"
  agent_times+=("$(echo "$t1 - $t0" | bc -l)")
  cp_times+=("$(echo "$t3 - $t2" | bc -l)")
done
[ "$(sha256sum < "$work/a.bin")" = "$sum" ] || { echo "the moved file differs" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ma=$(median "${agent_times[@]}")
mc=$(median "${cp_times[@]}")
printf 'local move of %d MiB: agent median %.3f s, cp median %.3f s, ratio agent/cp %.2f (%d rounds)\n' \
  "$size" "$ma" "$mc" "$(echo "$ma / $mc" | bc -l)" "$rounds"
