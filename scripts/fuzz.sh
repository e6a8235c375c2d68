#!/usr/bin/env bash
# Runs the project's fuzz targets, each for a given time, on a working copy of its committed
# seed corpus (new inputs stay in the build folder; the committed seeds are never written).
#
# Usage: bash scripts/fuzz.sh [-t SECONDS] [-b BUILD_FOLDER] [TARGET...]
#   -t  seconds per target (default 60)
#   -b  the fuzzing build folder (default build-fuzz)
#   TARGET  target names (default: every one below)
#
# The targets are built with the project's GCC fuzzing path: GCC's -fsanitize-coverage=trace-pc
# feeds clang's libFuzzer runtime (package libclang-rt-14-dev) through tests/fuzz/gcc_coverage.cpp.
# Build them once (TESS_SANITIZE puts AddressSanitizer and UndefinedBehaviorSanitizer into
# every library too, so a fault inside the code under test is caught where it happens):
#
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESS_FUZZ=ON \
#         -DTESS_SANITIZE=ON -DTESS_BUILD_TESTS=OFF -DTESS_BUILD_BENCH=OFF
#   cmake --build build-fuzz -j 6 --target <the targets below>
#
# A crash, leak, time-out or broken property leaves its input in BUILD/fuzz/artifacts/; run the
# target on that file alone to see it again. The exit status is 1 when any target found one.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
build="build-fuzz"
while getopts "t:b:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) sed -n '2,9p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# target name : folder of the target (its seeds are in <folder>/fuzz/corpus)
targets=(
  tess_erx_fuzz:erx                                  # CHMED16A1, signed links, JWS, event logs
  tess_covidcert_cose_fuzz:covidcert/cose            # CBOR, COSE_Sign1
  tess_covidcert_validator_fuzz:covidcert/validator  # the EU DGC schema check
  tess_claims_claim_fuzz:claims/claim                # claims, claim hashes, canonical JSON
  tess_claims_decryptor_fuzz:claims/decryptor        # ECIES, encrypted claims
  tess_claims_validator_fuzz:claims/validator        # claim signatures, identity claims, schemas
  tess_pdf_links_fuzz:pdf/links                      # document links and key fragments
  tess_cli_service_fuzz:cli/service                  # request keys in link fragments
  tess_pdflegacy_client_fuzz:pdflegacy/client        # the legacy reader, packets, links, cipher
  tess_pdf_client_fuzz:pdf/client                    # packets, signature-request links
  tess_pdf_reader_fuzz:pdf/reader                    # the PDF reader and text module (no seeds)
)

wanted=("$@")
selected=()
for entry in "${targets[@]}"; do
  name="${entry%%:*}"
  if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then selected+=("$entry"); fi
done
if [ ${#selected[@]} -eq 0 ]; then
  echo "fuzz: no such target: $*" >&2
  exit 2
fi

missing=()
for entry in "${selected[@]}"; do
  name="${entry%%:*}"
  folder="${entry#*:}"
  [ -x "$build/$folder/$name" ] || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: not built in $build: ${missing[*]}" >&2
  echo "build them with:" >&2
  echo "  cmake -S $here -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESS_FUZZ=ON -DTESS_SANITIZE=ON -DTESS_BUILD_TESTS=OFF -DTESS_BUILD_BENCH=OFF" >&2
  echo "  cmake --build $build -j 6 --target ${missing[*]}" >&2
  exit 2
fi

found=0
mkdir -p "$build/fuzz/artifacts"
for entry in "${selected[@]}"; do
  name="${entry%%:*}"
  folder="${entry#*:}"
  work="$build/fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$here/$folder/fuzz/corpus" ] && seeds+=("$here/$folder/fuzz/corpus")
  echo "== $name: ${seconds}s"
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$build/$folder/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$name-" "$work" "${seeds[@]}" \
      > "$build/fuzz/$name.log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/fuzz/$name.log" | tr '\n' ' '
    echo
  else
    found=1
    echo "$name found a fault; its log: $build/fuzz/$name.log"
    grep -E "ERROR|SUMMARY|Test unit written" "$build/fuzz/$name.log" | head -5 || true
  fi
done
exit "$found"
