#!/usr/bin/env bash
# Fetches the OpenAPI viewer of the server's documentation page from npm, as pinned by
# cli/server/docs/viewer/package-lock.json, and copies its built asset into cli/server/docs/,
# where it is committed and embedded by CMake. Run it only to change the viewer's version:
# building never needs npm.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/cli/server/docs/viewer/package.json" "$root/cli/server/docs/viewer/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund)
cp "$work/node_modules/rapidoc/dist/rapidoc-min.js" "$root/cli/server/docs/rapidoc-min.js"
cp "$work/node_modules/rapidoc/LICENSE.txt" "$root/cli/server/docs/viewer/LICENSE.rapidoc.txt" 2>/dev/null ||
  cp "$work/node_modules/rapidoc/LICENSE" "$root/cli/server/docs/viewer/LICENSE.rapidoc.txt"
echo "fetch-docs-viewer: rapidoc $(node -p "require('$work/node_modules/rapidoc/package.json').version")"
