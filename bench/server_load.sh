#!/usr/bin/env bash
# The local API server under load on loopback, against two bare servers serving the same page:
# bench_bare_httplib_server (cpp-httplib alone, the worker count the server had on cpp-httplib)
# and bench_bare_beast_server (Boost.Beast alone, one I/O thread per usable CPU).
#
#   bench/server_load.sh [BUILD_DIR] [DURATION] [CONNECTIONS]     (defaults: build, 5s, 64)
#
# Throughput: `wrk -t4 -c64` on GET / (the documentation page), wrk pinned to four CPUs
# (WRK_CPUS, default 0-3) and every server pinned to two others (SERVER_CPUS, default 4,5), for
# each baseline B the runs A B B A B A A B of DURATION each, A being `tessellarium server`; the
# figure is the ratio of the median requests/s of A to that of B. Also printed per run: errors
# (socket errors and answers outside 200-299; all must be 0), latency p50/p99/max and the server
# process's CPU time per request.
# Memory: IDLE_CONNECTIONS (default 10000) connections opened to the server and held without a
# byte sent; printed are the server's resident memory before and while they are held, and how
# many descriptors it had open then. The descriptor limit is raised to the hard limit first.
#
# Goals: GET / at least 1.0x the bare cpp-httplib server and at least 0.8x the bare Beast server;
# at most 200 MiB with the idle connections. Exit status 1 when a goal is missed or a request
# failed, 2 when something is missing. Only 127.0.0.1 is addressed; every process started here
# is stopped at the end. `tessellarium server` is taken from BUILD_DIR, whatever it is built on.
set -euo pipefail

build="${1:-build}"
duration="${2:-5s}"
conns="${3:-64}"
wrk_cpus="${WRK_CPUS:-0-3}"
server_cpus="${SERVER_CPUS:-4,5}"
idle="${IDLE_CONNECTIONS:-10000}"
httplib_workers=128  # the pool of the server's former cpp-httplib layer
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$build/cli/main/tessellarium"
fake="$build/tests/fakeplatform/fake-platform"
bare_httplib="$build/bench/bench_bare_httplib_server"
bare_beast="$build/bench/bench_bare_beast_server"
. "$here/lib.sh"
need_built server_load "$bin" "$fake" "$bare_httplib" "$bare_beast"
need_tools server_load wrk curl taskset python3
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_platform "$work" "$fake" --host 127.0.0.1 --port 0
pids+=("$platform_pid")

taskset -c "$server_cpus" "$bin" --api "$api" --api-key bench-key server --port 0 > "$work/server.log" 2>&1 &
server_pid=$!
pids+=($server_pid)
# The port from the server's start line ("... started on [::]:PORT"), whatever else it says.
server_port="$(wait_line "$work/server.log" 'started on\|listening on' \
  's/.*\(started\|listening\) on .*:\([0-9][0-9]*\).*$/\2/p' "tessellarium server")"
server="http://127.0.0.1:$server_port"

curl -sS -f -o "$work/page.html" "$server/"
taskset -c "$server_cpus" "$bare_httplib" "$work/page.html" "$httplib_workers" > "$work/httplib.log" 2>&1 &
httplib_pid=$!
pids+=($httplib_pid)
httplib_url="$(wait_line "$work/httplib.log" listening 's/.*listening on //p' "the bare cpp-httplib server")"
taskset -c "$server_cpus" "$bare_beast" "$work/page.html" > "$work/beast.log" 2>&1 &
beast_pid=$!
pids+=($beast_pid)
beast_url="$(wait_line "$work/beast.log" listening 's/.*listening on //p' "the bare Beast server")"
for u in "$httplib_url" "$beast_url"; do
  cmp -s "$work/page.html" <(curl -sS -f "$u/") || { echo "server_load: $u serves another page" >&2; exit 1; }
done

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
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system, in clock ticks
hz=$(getconf CLK_TCK)
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
failed=0

run() {  # label url pid; appends "rps cpu_us" to $work/<label>
  local line c0 c1 cpu_us
  c0=$(cpu_ticks "$3")
  line="$(taskset -c "$wrk_cpus" wrk -t 4 -c "$conns" -d "$duration" -s "$work/report.lua" "$2/" | grep '^REPORT')"
  c1=$(cpu_ticks "$3")
  read -r _ n secs r e parts p50 p99 pmax <<< "$line"
  cpu_us=$(awk -v d=$((c1 - c0)) -v hz="$hz" -v n="$n" 'BEGIN { printf "%.1f", n ? d / hz * 1e6 / n : 0 }')
  [ "$e" = 0 ] || failed=1
  echo "$r $cpu_us" >> "$work/$1"
  printf '  %-14s %7s req/s  errors %s (connect/read/write/timeout/non-2xx %s)  p50 %s ms  p99 %s ms  max %s ms  CPU %s us/request\n' \
    "$1" "$r" "$e" "$parts" "$p50" "$p99" "$pmax" "$cpu_us"
}

# A short warm-up of each server: pools, caches and the page cache settled before measuring.
for u in "$server" "$httplib_url" "$beast_url"; do
  taskset -c "$wrk_cpus" wrk -t 4 -c "$conns" -d 2s "$u/" > /dev/null
done

print_header
echo "wrk -t4 -c$conns -d$duration GET / on CPUs $wrk_cpus; servers on CPUs $server_cpus; page $(stat -c %s "$work/page.html") bytes"
declare -A ratio
for base in httplib beast; do
  pid_var="${base}_pid"; url_var="${base}_url"
  echo "tessellarium vs bare $base (A B B A B A A B):"
  for who in A B B A B A A B; do
    if [ "$who" = A ]; then run tessellarium "$server" "$server_pid"; else run "$base" "${!url_var}" "${!pid_var}"; fi
  done
  a=$(cut -d' ' -f1 "$work/tessellarium" | median); b=$(cut -d' ' -f1 "$work/$base" | median)
  ca=$(cut -d' ' -f2 "$work/tessellarium" | median); cb=$(cut -d' ' -f2 "$work/$base" | median)
  ratio[$base]=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
  echo "  median req/s: tessellarium $a, bare $base $b; ratio ${ratio[$base]}; CPU per request $ca us vs $cb us ($(awk -v a="$ca" -v b="$cb" 'BEGIN { printf "%.2f", a / b }')x)"
  rm -f "$work/tessellarium"
done

# Idle connections: opened one after the other and held, no byte sent; the client reports when
# all are open (or how many it could open) and waits to be stopped.
hold_idle() {  # pid url label
  local rss0 rss1 fds port
  port="${2##*:}"
  rss0=$(rss_kib "$1")
  python3 - "$port" "$idle" > "$work/idle.log" 2>&1 <<'PY' &
import resource, signal, socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held, t0 = [], time.monotonic()
try:
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        held.append(s)
except OSError as e:
    print(f"client: stopped after {len(held)} connections: {e}", flush=True)
print(f"open {len(held)} in {time.monotonic() - t0:.1f} s", flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
PY
  local client=$!
  pids+=($client)
  for _ in $(seq 1 600); do grep -q '^open' "$work/idle.log" && break; sleep 0.1; done
  sleep 1
  rss1=$(rss_kib "$1")
  fds=$(ls "/proc/$1/fd" | wc -l)
  echo "  $3: $(grep -h . "$work/idle.log" | paste -sd';'); RSS $((rss0 / 1024)) MiB before, $((rss1 / 1024)) MiB with them held; $fds descriptors open in the server"
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  idle_rss=$((rss1 / 1024))
  sleep 1
}
echo "$idle idle connections:"
hold_idle "$beast_pid" "$beast_url" "bare beast"
hold_idle "$server_pid" "$server" "tessellarium"
server_idle=$idle_rss

echo "GET / tessellarium / bare cpp-httplib: ${ratio[httplib]} (goal >= 1.0); / bare Beast: ${ratio[beast]} (goal >= 0.8); $idle idle connections: $server_idle MiB (goal <= 200)"
awk -v r="${ratio[httplib]}" 'BEGIN { exit !(r >= 1.0) }' || { echo "server_load: below the bare cpp-httplib server" >&2; failed=1; }
awk -v r="${ratio[beast]}" 'BEGIN { exit !(r >= 0.8) }' || { echo "server_load: below 0.8x the bare Beast server" >&2; failed=1; }
[ "$server_idle" -le 200 ] || { echo "server_load: over 200 MiB with idle connections" >&2; failed=1; }
[ "$failed" = 0 ] || echo "server_load: a goal was missed or requests failed" >&2
exit "$failed"
