#!/usr/bin/env bash
# Installs what is missing, builds, generates a MetOp-A pass with the impairments of a real
# one and runs the frame processor on it unattended; prints the log and the product.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh
scripts/build.sh

work=${DEMO_DIR:-$root/out/demo}
mkdir -p "$work"
find "$work" -maxdepth 1 -type f -delete

# Noise around the pass, a bit offset, inverted polarity, 12 symbol errors in every
# codeword and now and then a codeword beyond repair.
capture=$(build/tools/capgen/capgen --out "$work" --payload metop --prefix MetopA_ \
    --stamp 2019-07-15_101500 --size 20M --seed 2019 --noise-before 300K --lead-bits 13 \
    --inverted --errors 12 --bad-every 401 --noise-after 200K)
echo "capture: $capture"
echo

cd "$work"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$root/build/processor/ui/corvana" "$(basename "$capture")" DR_n RS_y
status=$?
set -e

# The product, or whatever the chain got as far as writing.
echo
last=$(ls -t -- *.hpt *.C10 *.dat *.pds *.rs *.vcd *.mpd *.pkt 2>/dev/null | head -n 1 || true)
if [[ -n "$last" ]]; then
    echo "product: $work/$last ($(stat -c %s "$last") bytes)"
else
    echo "no product written"
fi
exit "$status"
