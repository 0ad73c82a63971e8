#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the program on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR/src/pivra" --version
