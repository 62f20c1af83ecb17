#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libthrift-dev thrift-compiler
  libssl-dev openssl
  libicu-dev
  libboost-dev
  libpugixml-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  nlohmann-json3-dev
  clang
  binutils iproute2 util-linux
  valgrind
  nftables vde2
  scdoc dpkg-dev lintian
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=0
install_missing() {
  local missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  if [ "$updated" -eq 0 ]; then $SUDO apt-get update -q; updated=1; fi
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_missing "${PACKAGES[@]}"
# The fuzzers and LeakSanitizer need the runtime of the clang that is installed, whose
# package carries clang's major version in its name (libclang-rt-14-dev on Debian 12).
clang_major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-${clang_major}-dev"
[ "$updated" -eq 0 ] && echo "setup: all packages present"
exit 0
