#!/usr/bin/env bash
# Makes this machine start wine's 32-bit loader, which runs the x86 unit
# tests: natively where the kernel runs i386 programs, else through
# qemu-i386 registered with binfmt_misc as Debian's qemu-user ships the
# entry. The registration is the one step that needs root, taken through
# sudo when not run as root; it is made again only when missing or pointing
# elsewhere, so running this twice changes nothing.
#
# Exit status 0 when the loader starts, 1 with the reason on stderr when not.
set -euo pipefail

loader=/usr/lib/wine/wine
binfmt=/proc/sys/fs/binfmt_misc
conf=/usr/share/qemu/binfmt.d/qemu-i386.conf

starts() { "$loader" --version >/dev/null 2>&1; }

if [ ! -x "$loader" ]; then
  echo "enable-wine32: no $loader (package wine32:i386)" >&2
  exit 1
fi
if [ ! -f "$conf" ]; then
  # No emulator to register: only a kernel that runs i386 programs helps.
  starts && exit 0
  echo "enable-wine32: the kernel runs no i386 programs and $conf is missing (package qemu-user)" >&2
  exit 1
fi
# The entry's name and interpreter, as the configuration line gives them:
# :name:type:offset:magic:mask:interpreter:flags
IFS=: read -r _ name _ _ _ _ interpreter _ <"$conf"
entry="$binfmt/$name"
if [ -f "$entry" ] && grep -qx "interpreter $interpreter" "$entry" && starts; then
  exit 0
fi
if [ ! -f "$entry" ] && starts; then
  exit 0  # the kernel runs i386 programs itself
fi
# The registration, as root.
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "enable-wine32: i386 programs need $interpreter registered in $binfmt, which needs root (or sudo)" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
register() {
  if [ ! -f "$binfmt/register" ]; then
    "${SUDO[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
  fi
  # Another interpreter under the same name (an older qemu, whose memory
  # mappings wine's start-up cannot use) is replaced.
  if [ -f "$entry" ]; then
    echo -1 | "${SUDO[@]}" tee "$entry" >/dev/null || return 1
  fi
  "${SUDO[@]}" tee "$binfmt/register" <"$conf" >/dev/null
}
if ! register; then
  echo "enable-wine32: $interpreter could not be registered in $binfmt" >&2
  exit 1
fi
if ! starts; then
  echo "enable-wine32: $loader does not start through $interpreter" >&2
  exit 1
fi
