#!/usr/bin/env bash
# Builds the library, profiles a small bundled Java program and shows what was recorded.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "The profiling demo is not available yet: the agent start-up and snapshot writing are still being built." >&2
exit 1
