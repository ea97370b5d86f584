#!/usr/bin/env bash
# 200 SIZE commands to a local pyftpdlib on one connection: bench_ftp_size.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
head -c 100000 /dev/zero > "$root/file.bin"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 "$here/../tests/support/ftp_server.py" "$port" "$root" >/dev/null 2>&1 &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$root"; }
trap stop EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done
status=0
"$build/bench/bench_ftp_size" "$port" /file.bin || status=$?
stop
trap - EXIT
exit $status
