#!/usr/bin/env bash
# Load on the local API server over loopback with wrk: GET / (the documentation page) and
# GET /health (a call through to the fake platform) of `tessellarium server`, and GET / of
# bench_bare_httplib_server (cpp-httplib alone, the same page bytes, the same worker count), one
# after the other in one run: GET / of each twice, in the order A B /health B A, so that drift of
# a shared machine hits both alike. Prints per target the requests per second, the errors (socket
# errors and non-2xx answers; all must be 0), the latency percentiles and the server's CPU time
# per request; the server's resident memory before and after the load; and the ratio of the
# server's GET / requests per second to the bare server's, per pair and their mean.
# The goal: that mean at least 0.8. The script ends with status 1 when the goal is missed or any
# request failed.
#
#   bench/server_load.sh [BUILD_DIR] [DURATION] [CONNECTIONS]     (defaults: build, 10s, 64)
#
# WRK_THREADS sets wrk's threads (default 4). Only 127.0.0.1 is ever addressed; every process
# started here is stopped at the end.
set -euo pipefail

build="${1:-build}"
duration="${2:-10s}"
conns="${3:-64}"
threads="${WRK_THREADS:-4}"
workers=128  # ListenOptions::workers of cli/server/server.hpp
bin="$build/cli/main/tessellarium"
fake="$build/tests/fakeplatform/fake-platform"
bare="$build/bench/bench_bare_httplib_server"
for f in "$bin" "$fake" "$bare"; do
  [ -x "$f" ] || { echo "server_load: $f not found; build first" >&2; exit 2; }
done
for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "server_load: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until FILE has a line matching PATTERN; prints the first match of SED_EXPR on it.
wait_line() {  # file pattern sed-expr what
  for _ in $(seq 1 100); do
    if grep -q "$2" "$1" 2>/dev/null; then sed -n "$3" "$1" | head -n 1; return 0; fi
    sleep 0.1
  done
  echo "server_load: $4 did not start" >&2
  cat "$1" >&2
  return 1
}

"$fake" --host 127.0.0.1 --port 0 > "$work/fake.log" 2>&1 &
pids+=($!)
api="$(wait_line "$work/fake.log" listening 's/.*listening on //p' "the fake platform")"

"$bin" --api "$api" --api-key bench-key server --port 0 > "$work/server.log" 2>&1 &
server_pid=$!
pids+=($server_pid)
server_port="$(wait_line "$work/server.log" 'server started on' 's/.*started on .*:\([0-9][0-9]*\)$/\1/p' "tessellarium server")"
server="http://127.0.0.1:$server_port"

curl -sS -f -o "$work/page.html" "$server/"
"$bare" "$work/page.html" "$workers" > "$work/bare.log" 2>&1 &
bare_pid=$!
pids+=($bare_pid)
bare_url="$(wait_line "$work/bare.log" listening 's/.*listening on //p' "the bare server")"
cmp -s "$work/page.html" <(curl -sS -f "$bare_url/") || { echo "server_load: the two pages differ" >&2; exit 1; }

# wrk's summary as one line: requests, seconds, requests/s, errors (socket errors and answers
# outside 200-299), their kinds, latency percentiles (ms).
cat > "$work/report.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) non2xx = 0 end
function response(status, headers, body)
  if status < 200 or status > 299 then non2xx = non2xx + 1 end
end
function done(summary, latency, requests)
  local bad = 0
  for _, t in ipairs(threads) do bad = bad + t:get("non2xx") end
  local e = summary.errors
  io.write(string.format("REPORT %d %.3f %.0f %d %d/%d/%d/%d/%d %.3f %.3f %.3f\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    e.connect + e.read + e.write + e.timeout + bad, e.connect, e.read, e.write, e.timeout, bad,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
LUA

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# User plus system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

declare -A rps errs
run() {  # label url pid-of-the-server
  local line c0 c1 cpu_us
  c0=$(cpu_ticks "$3")
  line="$(wrk -t "$threads" -c "$conns" -d "$duration" -s "$work/report.lua" "$2" | grep '^REPORT')"
  c1=$(cpu_ticks "$3")
  read -r _ n secs r e parts p50 p99 pmax <<< "$line"
  cpu_us=$(awk -v d=$((c1 - c0)) -v hz="$hz" -v n="$n" 'BEGIN { printf "%.1f", d / hz * 1e6 / n }')
  rps[$1]=$r
  errs[$1]=$e
  printf '%-26s %8s req/s  %8s requests in %ss  errors %s (connect/read/write/timeout/non-2xx %s)  latency p50 %s ms, p99 %s ms, max %s ms  server CPU %s us/request\n' \
    "$1" "$r" "$n" "$secs" "$e" "$parts" "$p50" "$p99" "$pmax" "$cpu_us"
}

# A short warm-up of each target: pools, caches and the page cache settled before measuring.
for u in "$server/" "$server/health" "$bare_url/"; do
  wrk -t 2 -c "$conns" -d 2s "$u" > /dev/null
done

echo "wrk: $threads threads, $conns connections, $duration per target; server workers: $workers; $(nproc) cores"
rss0_server=$(rss_kib "$server_pid")
rss0_bare=$(rss_kib "$bare_pid")
run "tessellarium GET /" "$server/" "$server_pid"
run "bare httplib GET /" "$bare_url/" "$bare_pid"
rss1_server=$(rss_kib "$server_pid")
run "tessellarium GET /health" "$server/health" "$server_pid"
rss2_server=$(rss_kib "$server_pid")
run "bare httplib GET / (2)" "$bare_url/" "$bare_pid"
run "tessellarium GET / (2)" "$server/" "$server_pid"
rss3_server=$(rss_kib "$server_pid")
rss1_bare=$(rss_kib "$bare_pid")

echo "tessellarium server RSS: ${rss0_server} KiB before, ${rss1_server} KiB after GET /, ${rss2_server} KiB after GET /health, ${rss3_server} KiB after GET / again"
echo "bare server RSS: ${rss0_bare} KiB before, ${rss1_bare} KiB after"
ratio1=$(awk -v a="${rps[tessellarium GET /]}" -v b="${rps[bare httplib GET /]}" 'BEGIN { printf "%.3f", a / b }')
ratio2=$(awk -v a="${rps[tessellarium GET / (2)]}" -v b="${rps[bare httplib GET / (2)]}" 'BEGIN { printf "%.3f", a / b }')
ratio=$(awk -v a="$ratio1" -v b="$ratio2" 'BEGIN { printf "%.3f", (a + b) / 2 }')
echo "GET / tessellarium / bare: $ratio1 and $ratio2, mean $ratio (goal >= 0.8)"

status=0
for k in "${!errs[@]}"; do
  if [ "${errs[$k]}" != "0" ]; then echo "server_load: $k had ${errs[$k]} errors" >&2; status=1; fi
done
awk -v r="$ratio" 'BEGIN { exit !(r >= 0.8) }' || { echo "server_load: goal missed" >&2; status=1; }
exit $status
