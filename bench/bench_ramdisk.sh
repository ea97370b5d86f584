#!/usr/bin/env bash
# 256 MiB up and down with both sides in a RAM disk, agent against curl and lftp:
# bench_ramdisk.sh BUILD_DIR [RUNS]
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/ramdisk_throughput.py" "$1" --runs "${2:-11}"
