# Shell helpers of the bench/*.sh scripts (sourced, not run).

# The line every report begins with: when it was measured and how loaded the machine was.
print_header() {
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
}

# Waits until FILE has a line matching PATTERN and prints the first match of SED_EXPR on it;
# after 10 s prints FILE and fails.
wait_line() {  # file pattern sed-expr what
  for _ in $(seq 1 100); do
    if grep -q "$2" "$1" 2>/dev/null; then sed -n "$3" "$1" | head -n 1; return 0; fi
    sleep 0.1
  done
  echo "bench: $4 did not start" >&2
  cat "$1" >&2
  return 1
}

# Stops the script (status 2) unless every FILE is an executable.
need_built() {  # script-name file...
  local name="$1" f
  shift
  for f in "$@"; do
    [ -x "$f" ] || { echo "$name: $f not found; build first" >&2; exit 2; }
  done
}
# Stops the script (status 2) unless every TOOL is installed.
need_tools() {  # script-name tool...
  local name="$1" t
  shift
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$name: $t is missing (scripts/install-deps.sh)" >&2; exit 2; }
  done
}

# Starts a platform program that prints "listening on URL" (the fake platform, whose arguments
# then include --host 127.0.0.1 --port 0); sets api (its URL) and platform_pid. stop_platform
# ends it.
start_platform() {  # work-dir command...
  local dir="$1"
  shift
  "$@" > "$dir/platform.log" 2>&1 &
  platform_pid=$!
  api="$(wait_line "$dir/platform.log" listening 's/.*listening on //p' "the platform")"
}
stop_platform() {
  if [ -n "${platform_pid:-}" ]; then
    kill "$platform_pid" 2>/dev/null || true
    wait "$platform_pid" 2>/dev/null || true
    platform_pid=
  fi
}

# A scratch folder `work` under /tmp, removed at exit, with a platform started in it as by
# start_platform.
work_with_platform() {  # script-name command...
  work="$(mktemp -d "/tmp/tess-$1.XXXXXX")"
  shift
  trap 'stop_platform; rm -rf "$work"' EXIT
  start_platform "$work" "$@"
}
