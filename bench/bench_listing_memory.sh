#!/usr/bin/env bash
# One 63 MiB name in a listing: bench_listing_memory.sh BUILD_DIR [MIB]
set -euo pipefail
"$1/bench/bench_listing_memory" "${2:-63}"
