#!/usr/bin/env bash
# A 1 KiB upload and download over a link delayed 100 ms each way, agent against curl, on
# vsftpd, proftpd and pure-ftpd (`make servers` unpacks the latter two): the median wall-time
# ratio, the waits per file and the commands with their batches: bench_round_trips.sh BUILD_DIR [RUNS]
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/round_trips.py" "$1" --runs "${2:-7}"
