#!/bin/sh
# Runs a test binary that builds its own umockdev testbed (umockdev's library preloaded).
# Exit 77 (skipped) when umockdev cannot run here.
if ! command -v umockdev-wrapper >/dev/null 2>&1; then
  echo "umockdev-wrapper is not installed (Debian package umockdev); skipping"
  exit 77
fi
if ! umockdev-wrapper true >/dev/null 2>&1; then
  echo "umockdev-wrapper cannot run here; skipping"
  exit 77
fi
exec umockdev-wrapper "$@"
