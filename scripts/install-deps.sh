#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing. Safe to
# run again; does nothing when all are present.
#
#   bash scripts/install-deps.sh demo   the library's build and the demo:
#                                       the demo set only, without the
#                                       packages' recommendations; no apt
#                                       source or architecture is changed
#   bash scripts/install-deps.sh [all]  the demo set and everything the tests,
#                                       the benchmarks and the Windows
#                                       cross-builds need; adds the i386
#                                       architecture and, on Debian 12, the
#                                       bookworm-backports source (qemu-user)
set -euo pipefail
job="${1:-all}"
case "$job" in
  demo | all) ;;
  *) echo "usage: install-deps.sh [demo|all]" >&2; exit 2 ;;
esac

# The library's build with CVP_TESTS=OFF and CVP_BENCHMARKS=OFF, and the demo
# (javac for its program, python3 for the snapshot reader).
demo_pkgs=(g++ cmake make pkg-config zlib1g-dev libminizip-dev openjdk-17-jdk-headless python3)
# What the tests and benchmarks add.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev
      # clang with its sanitizer and libFuzzer runtimes (a recommendation only,
      # which an installation without recommendations leaves out)
      clang libclang-rt-dev
      libasm-java
      # Real programs under tracing (H2 comes with the J2EE drivers)
      groovy jython clojure
      # J2EE tests: real JDBC drivers and a servlet container
      libh2-java libderby-java libhsqldb-java libjetty9-java libservlet-api-java libjsp-api-java
      # Windows cross-build and its tests under wine; the x86 tests need
      # wine's 32-bit loader
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine wine64 wine32:i386
      # script(1): the terminal the console-text test under wine runs on
      bsdutils
      # the agent's own heap under class churn, counted exactly (bench/churn/heap.sh)
      heaptrack)
pkgs=("${demo_pkgs[@]}")
# The demo's packages recommend about 40 more (image libraries of glibc's
# tools, D-Bus, manual pages) that neither the build nor the demo uses.
install=(install -y --no-install-recommends)
if [ "$job" = all ]; then
  pkgs+=("${test_pkgs[@]}")
  install=(install -y)
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Another installation (a second shell's apt-get, an unattended upgrade) may
# hold the package manager's locks: each command waits for it, at most this
# many seconds, and says once that it waits.
lock_wait=600
# apt-get install waits for the dpkg lock itself, saying so every second
# ("Waiting for cache lock: ... held by process <pid> (<name>)").
apt_install() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=$lock_wait "$@" 2>&1 |
    awk -v wait=$lock_wait '
      /^Waiting for cache lock: / {
        if (!said++) printf "install-deps.sh: waiting (at most %d s) for another installation: %s\n", wait, substr($0, 25)
        next
      }
      { print; fflush() }'
}
# apt-get update does not wait for the lock of the package lists: tried
# again every 5 s while another process holds it.
apt_update() {
  local waited=0 status out
  while :; do
    status=0
    out=$($SUDO apt-get -qq update 2>&1) || status=$?
    if [ "$status" -ne 0 ] && [ "$waited" -lt "$lock_wait" ] && grep -q 'Could not get lock' <<<"$out"; then
      [ "$waited" -gt 0 ] || echo "install-deps.sh: waiting (at most $lock_wait s) for another installation:" \
        "$(grep -m 1 'Could not get lock' <<<"$out" | sed 's/^E: //')"
      sleep 5
      waited=$((waited + 5))
      continue
    fi
    [ -z "$out" ] || printf '%s\n' "$out" >&2
    return "$status"
  done
}

updated=false
if [ "$job" = all ] && ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
  $SUDO dpkg --add-architecture i386
fi
missing=()
for p in "${pkgs[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  updated=true
  apt_install "${install[@]}" "${missing[@]}"
fi
[ "$job" = all ] || exit 0

# Where the kernel runs no i386 programs, qemu-i386 runs wine's 32-bit loader
# (scripts/enable-wine32.sh registers it). qemu before 8.1 does not keep
# MAP_FIXED_NOREPLACE mappings where they are asked for, and wine's address
# space set-up fails on that ("failed to map the shared user data"); Debian
# 12 serves a newer qemu in its backports.
qemu_version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if ! dpkg --compare-versions "${qemu_version:-0}" ge 1:8.1; then
  release=()
  if grep -qx 'VERSION_CODENAME=bookworm' /etc/os-release; then
    backports=/etc/apt/sources.list.d/cvp-bookworm-backports.sources
    if [ ! -f "$backports" ]; then
      printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $SUDO tee "$backports" >/dev/null
      updated=false
    fi
    release=(-t bookworm-backports)
  fi
  echo "Installing: qemu-user ${release[*]}"
  $updated || apt_update
  apt_install install -y --no-install-recommends "${release[@]}" qemu-user
fi
