#!/usr/bin/env bash
# Loading an Init.txt of 100,000 tasks: the ratio of the times for N and N/2 tasks.
# Usage: bench_init_file_load.sh BUILD_DIR [TASKS]
set -euo pipefail
"$1/bench/bench_init_file_load" "${2:-100000}"
