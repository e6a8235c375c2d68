#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need. Idempotent.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # libraries
  nlohmann-json3-dev libfmt-dev libre2-dev libicu-dev libssl-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  libsodium-dev libargon2-dev libbotan-2-dev libsecp256k1-dev
  libqpdf-dev libcairo2-dev libfreetype-dev libqrencode-dev libstb-dev
  uuid-dev libzip-dev zlib1g-dev libcbor-dev libvalijson-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  qpdf poppler-utils ghostscript zbar-tools unzip bash libxml2-utils
  # the layer check (scripts/check-layers.py, ctest "layers")
  python3
  # fontconfig: the writer tests release its caches after drawing with cairo toy fonts
  libfontconfig-dev
  # font data read at build time by pdf/reader and pdf/resources
  aglfn fonts-urw-base35 fonts-liberation2
  # bench/hash_whole.sh: openssl dgst as the reference, /usr/bin/time to time each run
  openssl time
  # the local API server's end-to-end tests talk to it with curl and read its listener with ss
  curl iproute2
  # the legacy visual signature's faces (pdflegacy/resources): Roboto and a script face
  fonts-roboto-unhinted fonts-dancingscript
  # the documentation page's test in headless Chromium; the server's load benchmark (bench/server_load.sh)
  chromium wrk
  # Boost.Beast (header-only) of the bare baseline server of bench/server_load.sh; exactly 1.81
  # (libboost-dev is 1.74, and the two conflict)
  libboost1.81-dev
)
# Node.js and npm run the OpenAPI linter of the tests (tests/docs, installed there by `npm ci`).
# A machine whose Node.js comes from elsewhere (with npm inside it) keeps that one: Debian's npm
# package conflicts with such an installation.
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
