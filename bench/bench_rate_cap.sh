#!/usr/bin/env bash
# A 4 MiB upload and download under a 400 KiB/s cap each take 10.24 s within 5 %; a small
# transfer is not slowed by the cap: bench_rate_cap.sh BUILD_DIR [RUNS]
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/rate_cap.py" "$1" --runs "${2:-3}"
