#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Safe to run again; does nothing when all are present.
set -euo pipefail
pkgs=(g++ cmake make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libminizip-dev openjdk-17-jdk-headless clang
      libasm-java
      # Real programs under tracing (H2 comes with the J2EE drivers)
      groovy jython clojure
      # J2EE tests: real JDBC drivers and a servlet container
      libh2-java libderby-java libhsqldb-java libjetty9-java libservlet-api-java libjsp-api-java
      # Windows cross-build and its tests under wine
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine wine64)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
