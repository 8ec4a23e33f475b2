#!/usr/bin/env bash
# The simulated month: the publisher through thirty days of camera, upload and disk faults in
# virtual time over real files (tests/soak/). Prints the figures docs/reliability.md keeps and
# every finding; exits 1 when anything that must hold did not.
#
#   scripts/soak.sh [--short]
#
# --short  the few days the test suite runs instead of the month.
# Needs root: the final folder is a tmpfs of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
'' | --short) ;;
*) echo "usage: scripts/soak.sh [--short]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

# Release, as the publisher runs; the bench preset builds the tests' support with it.
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target cd_soak_month >/dev/null
build/bench/tests/soak/cd_soak_month "$@"
