#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/scripts/setup.sh" "$build"
echo
echo "Built the core library, its tests and benchmarks in $build."
echo "The desktop program and korvane-cli are not part of this build yet: there is nothing to start."
