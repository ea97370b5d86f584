# Shared by the benchmark scripts, sourced first. It makes the scratch folder $work, and on
# exit stops the background server whose pid a script leaves in $pid and removes $work.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tarnvik-bench-XXXXXX")
pid=
stop() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT

# A TCP port on 127.0.0.1 that was free a moment ago.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

crlf() { sed 's/$/\r/'; }

# The [Options] section of a one-shot agent's Init.txt, one line each.
option_lines() {
  printf '%s\n' "[Options]" "Period = 30" "WatchPeriod = 15" "SyncType = 0" "AutoStart = 0" "MakeConnect = 0" \
    "MakeDisconnect = 0" "Repair = 0" "WatchConnection = 0" "Started = 1" "LogFile = 0" "AttemptNum = 1" \
    "Updates = 0" "RemoveUpdate = 0" "UrgentUpdate = 0" 'UpdatePath = "ftp://update.invalid/%v.zip"' \
    'LogPath = "journal.txt"' "LogMaxSize = 0.50"
}

# Runs a command under /usr/bin/time; prints "seconds kilobytes". The wall time is taken here
# in nanoseconds, as time's own is in hundredths, too coarse for a small file.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$work/time.txt" >&2; exit 1; }
  end=$(date +%s%N)
  awk -F': ' -v ns=$((end - start)) '/Maximum resident set size/ { kb = $2 } END { printf "%.4f %d\n", ns / 1e9, kb }' \
    "$work/time.txt"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() { sort -g | tail -1; }
