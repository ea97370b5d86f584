#!/usr/bin/env bash
# A 1 KiB upload and download over a link delayed 100 ms each way, agent against curl, and
# the commands each sends per transfer: bench_round_trips.sh BUILD_DIR [RUNS]
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/round_trips.py" "$1" --runs "${2:-7}"
