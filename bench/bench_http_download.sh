#!/usr/bin/env bash
# The agent against curl on one local nginx: a 256 MiB file (and a 16 MiB one, to show that
# memory does not grow with the file) downloaded by `tarnvik --headless --once` (one
# http-to-file task) and by `curl --http1.0 -o`, runs alternating. Prints the median
# wall-time ratio agent/curl and the peak resident memory of both.
# bench_http_download.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
agent="$build/tarnvik"
. "$(dirname "$0")/common.sh"

port=$(free_port)
mkdir -p "$work/root" "$work/dl" "$work/home" "$work/config"
{
  nginx_head
  echo "  server { listen 127.0.0.1:$port; root $work/root; }"
  echo "}"
} > "$work/nginx.conf"
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" >"$work/nginx.out" 2>&1 &
pid=$!
wait_port "$port"

write_init() {  # from to
  {
    option_lines
    printf '%s\n' "[Tasks]" "Type = 0" 'Name = "Bench"' "From = \"$1\"" \
      "To = \"$2\"" 'Login = "anonymous"' 'Password = "bench@"' "Port = 21" "Copy = 1" "Passive = 1" \
      "Rewrite = 1" "Compression = 0" "Mask = 0" "-"
  } | crlf > "$work/home/Init.txt"
}


bench() {  # name label
  local name=$1 label=$2 file="$work/root/$1"
  : > "$work/agent"; : > "$work/curl"
  write_init "http://127.0.0.1:$port/$name" "$work/dl/$name"
  for _ in $(seq "$runs"); do
    rm -f "$work/dl/$name"
    XDG_CONFIG_HOME="$work/config" measure "$agent" --headless --once --home "$work/home" >> "$work/agent"
    cmp -s "$file" "$work/dl/$name" || { echo "agent download differs" >&2; exit 1; }
    rm -f "$work/dl/$name"
    measure curl -s --http1.0 -o "$work/dl/$name" "http://127.0.0.1:$port/$name" >> "$work/curl"
    cmp -s "$file" "$work/dl/$name" || { echo "curl download differs" >&2; exit 1; }
  done
  local a c ra rc
  a=$(cut -d' ' -f1 "$work/agent" | median)
  c=$(cut -d' ' -f1 "$work/curl" | median)
  ra=$(cut -d' ' -f2 "$work/agent" | peak)
  rc=$(cut -d' ' -f2 "$work/curl" | peak)
  printf '%-8s agent %7.4f s  curl %7.4f s  ratio %5.2f   peak RSS agent %6d KiB  curl %6d KiB\n' \
    "$label" "$a" "$c" "$(echo "$a / $c" | bc -l)" "$ra" "$rc"
}

head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/root/big.bin"
head -c $((16 * 1024 * 1024)) /dev/urandom > "$work/root/mid.bin"
echo "median of $runs runs each, nginx on 127.0.0.1:$port"
bench big.bin "256 MiB"
bench mid.bin "16 MiB"
