#!/usr/bin/env bash
# Runs every fuzz target for a bounded number of inputs: run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$1
runs=${2:-20000}
status=0
# Undefined behaviour is a finding, not a warning to scroll past.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/fuzz/corpus_$name"
  mkdir -p "$corpus"
  seeds="$(dirname "$0")/seeds/${name#fuzz_}"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $name ($runs inputs)"
  if ! timeout 600 "$target" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/$name-" "${dirs[@]}" 2>"$build/fuzz/$name.log"; then
    tail -n 40 "$build/fuzz/$name.log"
    status=1
  fi
done
exit $status
