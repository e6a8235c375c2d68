#!/usr/bin/env bash
# The demo run, from a build folder: the program's command tree and version; then, against the
# fake platform program on a loopback port the OS chooses, the account commands and the main road:
# the bundled sample PDF is prepared and registered with the digital archive (the archive, the
# short links and the frame template are all served by the fake platform; nothing is downloaded
# from outside), the registered document's hash and embedded metadata are shown, the archived
# copy is downloaded through the archive link and compared with the registered file, and the
# document is verified, revoked and verified again. The fake platform accepts any credentials.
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

# ---- the fake platform, on a port the OS chooses ----
fake="$build/tests/fakeplatform/fake-platform"
if [ ! -x "$fake" ]; then
  echo "demo: $fake not found; build with tests enabled" >&2
  exit 1
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
samples="$here/tests/pdfs/samples"
echo
echo "\$ $fake --host 127.0.0.1 --port 0 --template tests/pdfs/samples/template.pdf   (in the background)"
"$fake" --host 127.0.0.1 --port 0 --template "$samples/template.pdf" > "$build/fake-platform.log" 2>&1 &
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
api="$(sed -n 's/.*listening on //p' "$build/fake-platform.log")"
if [ -z "$api" ]; then
  echo "demo: the fake platform did not report its address" >&2
  exit 1
fi
for cmd in health ping user; do
  echo
  echo "\$ tessellarium --env local --api $api $cmd"
  "$bin" --env local --api "$api" "$cmd"
done

# ---- the main job: prepare and register the sample with the digital archive ----
work="$(mktemp -d)"
trap 'kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$samples/sample.pdf" "$work/sample.pdf"
out="$work/sample-registered.pdf"
echo
echo "\$ tessellarium --env local --api $api -vv register --digital-twin -o sample-registered.pdf sample.pdf"
# Of the INFO log, the lines of the registration and its status poll are shown.
"$bin" --env local --api "$api" -vv register --digital-twin -o "$out" "$work/sample.pdf" > "$work/register.log" 2>&1 \
  || { echo "demo: registration failed:" >&2; cat "$work/register.log" >&2; exit 1; }
grep -E 'path=/(storage|shortener|file/register)|solicitate|Solicitation of request' "$work/register.log" || true
echo "registration succeeded: exit status 0, $(wc -c < "$out") bytes written to sample-registered.pdf"
echo
echo "\$ tessellarium --env local --api $api hash sample-registered.pdf"
"$bin" --env local --api "$api" hash "$out"
echo
echo
echo "\$ tessellarium --env local --api $api info sample-registered.pdf"
info="$("$bin" --env local --api "$api" info "$out")"
echo "$info"

# ---- the archived copy, through the archive link that info printed ----
link="$(python3 -c 'import json, sys; print(json.load(sys.stdin)["digital_archive_uri"])' <<< "$info")"
echo
echo "\$ tessellarium --env local --api $api download -o sample-downloaded.pdf '$link'"
"$bin" --env local --api "$api" download -o "$work/sample-downloaded.pdf" "$link"
if cmp -s "$out" "$work/sample-downloaded.pdf"; then
  echo "the downloaded file equals sample-registered.pdf byte for byte ($(wc -c < "$work/sample-downloaded.pdf") bytes)"
else
  echo "demo: the downloaded file differs from sample-registered.pdf" >&2
  exit 1
fi

# ---- verification, revocation, verification again ----
# verify ends with status 0 (registered, verified, authentic), 2 (not registered), 3 (registered
# but not verified or not authentic) or 1 (failure).
verify() {
  echo
  echo "\$ tessellarium --env local --api $api verify sample-registered.pdf"
  local status=0
  "$bin" --env local --api "$api" verify "$out" > "$work/verify.json" || status=$?
  cat "$work/verify.json"
  echo "exit status $status, file status \"$(python3 -c 'import json, sys; print(json.load(sys.stdin)["file"]["status"])' < "$work/verify.json")\""
  if [ "$status" -ne 0 ]; then
    echo "demo: verify ended with status $status" >&2
    exit 1
  fi
}
verify
echo
echo "\$ tessellarium --env local --api $api revoke sample-registered.pdf"
"$bin" --env local --api "$api" revoke "$out"
echo "revocation succeeded: exit status 0"
verify

# ---- server mode: the local API on a free loopback port, one call to it ----
server_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
echo
echo
echo "\$ tessellarium --env local --api $api server --port $server_port   (in the background)"
"$bin" --env local --api "$api" server --port "$server_port" > "$work/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; kill "$fake_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  grep -q "server started" "$work/server.log" 2>/dev/null && break
  sleep 0.05
done
head -1 "$work/server.log"
echo "\$ curl -s 'http://127.0.0.1:$server_port/health?pretty'"
curl -s "http://127.0.0.1:$server_port/health?pretty"
kill "$server_pid" 2>/dev/null || true

echo
echo "To run these steps by hand: start $fake --host 127.0.0.1 --port 8081 --template tests/pdfs/samples/template.pdf in one terminal, then run the commands above in another with --env local --api http://127.0.0.1:8081 (the fake accepts any API key or token, or none)."
