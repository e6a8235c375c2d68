#!/usr/bin/env bash
# The demo run: shows the program's command tree and version from a build folder.
# Usage: bash scripts/demo.sh <build folder>
set -euo pipefail

build="${1:-build}"
bin="$build/cli/main/tessellarium"
if [ ! -x "$bin" ]; then
  echo "demo: $bin not found; build first (make demo does)" >&2
  exit 1
fi

echo "\$ tessellarium --help"
"$bin" --help
echo
echo "\$ tessellarium --version"
"$bin" --version
