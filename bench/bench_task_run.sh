#!/usr/bin/env bash
# 10,000 and 100,000 tasks in one run each: bench_task_run.sh BUILD_DIR [SMALL] [LARGE]
set -euo pipefail
"$1/bench/bench_task_run" "${2:-10000}" "${3:-100000}"
