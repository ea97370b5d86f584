#!/usr/bin/env bash
# What the window costs a run that does not show it: the build with the window (its module
# beside the program) against the build without it, 15 alternating runs each of `--TestMe`
# (the start alone) and of `--headless --once` on a copy of the demo folder. Prints the
# medians of the wall time and of the peak resident memory, and their ratios, which must
# stay at or below 1.10: headless and one-shot runs never load the window.
# window_footprint.sh WINDOW_BUILD HEADLESS_BUILD   (Release builds of tarnvik)
set -euo pipefail
with=$(cd "$1" && pwd)
without=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
[ -f "$with/tarnvik-window.so" ] || { echo "no window module in $with" >&2; exit 1; }
export XDG_CONFIG_HOME="$work/config"

runs=15
for build in with without; do : > "$work/$build.start"; : > "$work/$build.once"; done
for i in $(seq $runs); do
  for build in with without; do
    dir=${!build}
    measure "$dir/tarnvik" --TestMe >> "$work/$build.start"
    rm -rf "$work/home" && cp -r "$here/../examples/demo" "$work/home"
    measure "$dir/tarnvik" --headless --once --home "$work/home" >> "$work/$build.once"
  done
done

status=0
for kind in start once; do
  read -r t_with m_with < <(paste <(cut -d' ' -f1 "$work/with.$kind" | median) <(cut -d' ' -f2 "$work/with.$kind" | median))
  read -r t_without m_without < <(paste <(cut -d' ' -f1 "$work/without.$kind" | median) <(cut -d' ' -f2 "$work/without.$kind" | median))
  rt=$(echo "scale=3; $t_with / $t_without" | bc)
  rm_=$(echo "scale=3; $m_with / $m_without" | bc)
  label=$([ $kind = start ] && echo "--TestMe" || echo "--headless --once")
  printf '%-18s with window %.4f s %6d KiB | without %.4f s %6d KiB | ratio time %.2f memory %.2f\n' \
    "$label" "$t_with" "$m_with" "$t_without" "$m_without" "$rt" "$rm_"
  if [ "$(echo "$rt > 1.10 || $rm_ > 1.10" | bc)" = 1 ]; then status=1; fi
done
exit $status
