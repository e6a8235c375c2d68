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

# Starts the fake platform program (the tests' stand-in for the platform) on 127.0.0.1 with the
# given extra arguments; sets api (its URL) and platform_pid. stop_platform ends it.
start_platform() {  # fake-platform-binary work-dir [args...]
  local fake="$1" dir="$2"
  shift 2
  "$fake" --host 127.0.0.1 --port 0 "$@" > "$dir/fake.log" 2>&1 &
  platform_pid=$!
  api="$(wait_line "$dir/fake.log" listening 's/.*listening on //p' "the fake platform")"
}
stop_platform() {
  if [ -n "${platform_pid:-}" ]; then
    kill "$platform_pid" 2>/dev/null || true
    wait "$platform_pid" 2>/dev/null || true
    platform_pid=
  fi
}
