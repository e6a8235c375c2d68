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

# ---- health, ping and user against the fake platform on the "local" environment's address ----
fake="$build/tests/fakeplatform/fake-platform"
if [ ! -x "$fake" ]; then
  echo "demo: $fake not found; build with tests enabled" >&2
  exit 1
fi
"$fake" --host 127.0.0.1 --port 8081 > "$build/fake-platform.log" 2>&1 &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  grep -q "listening" "$build/fake-platform.log" 2>/dev/null && break
  if ! kill -0 "$fake_pid" 2>/dev/null; then
    echo "demo: the fake platform did not start:" >&2
    cat "$build/fake-platform.log" >&2
    exit 1
  fi
  sleep 0.1
done
for cmd in health ping user; do
  echo
  echo "\$ tessellarium --env local $cmd"
  "$bin" --env local "$cmd"
done
