#!/usr/bin/env bash
# Runs every benchmark in turn. Each compares our figures with the standard
# tool on the same data in one run. BUILD_DIR: the build whose bin/ holds the
# programs (default: build/). Add one line per benchmark script or program.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR=${BUILD_DIR:-$HERE/../build}

"$HERE/verify-publish.sh"
"$BUILD_DIR/bin/controls_bench"
"$HERE/decode-bench.sh"
"$HERE/download-bench.sh"
"$HERE/chunk-store-bench.sh"  # also runs publish-bench.sh
"$HERE/window-vs-console.sh"
"$HERE/web-stack-bench.sh"
"$HERE/staging-bench.sh"
"$HERE/cdn-bench.sh"
"$HERE/window-idle-cpu.sh"
