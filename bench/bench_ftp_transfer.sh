#!/usr/bin/env bash
# The agent against curl on one local vsftpd: a 256 MiB and a 1 KiB file uploaded and
# downloaded by `tarnvik --headless --once` (one FTP task, passive) and by curl (passive),
# runs alternating. Prints the median wall-time ratio agent/curl per direction and size, and
# the peak resident memory of both. bench_ftp_transfer.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
agent="$build/tarnvik"
. "$(dirname "$0")/common.sh"

# vsftpd standalone on a loopback port; anonymous, with the writable folder /pub.
port=$(free_port)
mkdir -p "$work/src" "$work/dl" "$work/home" "$work/config"
{ vsftpd_anonymous "$port"; echo "xferlog_enable=NO"; } > "$work/vsftpd.conf"
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
pid=$!
wait_port "$port"

# One FTP task in the program folder's Init.txt.
write_init() {  # from to
  {
    option_lines
    printf '%s\n' "[Tasks]" "Type = 0" 'Name = "Bench"' "From = \"$1\"" \
      "To = \"$2\"" 'Login = "anonymous"' 'Password = "bench@"' "Port = $port" "Copy = 1" "Passive = 1" \
      "Rewrite = 1" "Compression = 0" "Mask = 0" "-"
  } | crlf > "$work/home/Init.txt"
}


url="ftp://127.0.0.1:$port/pub"
run_agent() { XDG_CONFIG_HOME="$work/config" measure "$agent" --headless --once --home "$work/home"; }

bench() {  # name size-label
  local name=$1 label=$2 file="$work/src/$1"
  : > "$work/up.agent"; : > "$work/up.curl"; : > "$work/down.agent"; : > "$work/down.curl"
  for _ in $(seq "$runs"); do
    rm -f "$work/root/pub/$name"
    write_init "$file" "ftp://127.0.0.1/pub/$name"
    run_agent >> "$work/up.agent"
    cmp -s "$file" "$work/root/pub/$name" || { echo "agent upload differs" >&2; exit 1; }
    rm -f "$work/root/pub/$name"
    measure curl -s --ftp-pasv --user anonymous:bench@ -T "$file" "$url/$name" >> "$work/up.curl"
    cmp -s "$file" "$work/root/pub/$name" || { echo "curl upload differs" >&2; exit 1; }

    rm -f "$work/dl/$name"
    write_init "ftp://127.0.0.1/pub/$name" "$work/dl/$name"
    run_agent >> "$work/down.agent"
    cmp -s "$file" "$work/dl/$name" || { echo "agent download differs" >&2; exit 1; }
    rm -f "$work/dl/$name"
    measure curl -s --ftp-pasv --user anonymous:bench@ -o "$work/dl/$name" "$url/$name" >> "$work/down.curl"
    cmp -s "$file" "$work/dl/$name" || { echo "curl download differs" >&2; exit 1; }
  done
  for dir in up down; do
    local a c ra rc
    a=$(cut -d' ' -f1 "$work/$dir.agent" | median)
    c=$(cut -d' ' -f1 "$work/$dir.curl" | median)
    ra=$(cut -d' ' -f2 "$work/$dir.agent" | peak)
    rc=$(cut -d' ' -f2 "$work/$dir.curl" | peak)
    printf '%-8s %-8s agent %7.4f s  curl %7.4f s  ratio %5.2f   peak RSS agent %6d KiB  curl %6d KiB\n' \
      "$label" "$dir" "$a" "$c" "$(echo "$a / $c" | bc -l)" "$ra" "$rc"
  done
}

head -c 1024 /dev/urandom > "$work/src/small.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/src/big.bin"
echo "median of $runs runs each (1 KiB: $((runs * 3)) runs), vsftpd on 127.0.0.1:$port, passive"
bench big.bin "256 MiB"
runs=$((runs * 3)) bench small.bin "1 KiB"
