#!/usr/bin/env bash
set -e
"${BUILD_DIR:-$(dirname "$0")/../build}/bin/controls_bench"
