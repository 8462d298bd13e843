#!/bin/sh
# fennick without a display: a timed recording from the simulated receiver ends by itself
# (exit 0) with a capture equal to the stream's first bytes; a start that cannot record
# exits 1 and says why on standard error; so does a recording whose capture could not be
# created or written.
fennick=$1
work=$(mktemp -d)
trap 'umount "$work/ro" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; cat err.txt 2>/dev/null; exit 1; }

head -c 3000000 /dev/urandom > pass.bin
FENNICK_SIMULATE=pass.bin,2M timeout 60 "$fennick" MetopA 2 2>err.txt
rc=$?
[ "$rc" -eq 0 ] || fail "timed recording ended with $rc"
set -- MetopA_*.bin
[ -f "$1" ] || fail "no MetopA_ capture"
case "$1" in MetopA_[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]_[0-9][0-9][0-9][0-9][0-9][0-9].bin) ;; *) fail "name $1" ;; esac
size=$(stat -c %s "$1")
[ "$size" -ge 1048576 ] || fail "capture holds only $size bytes"
cmp -n "$size" "$1" pass.bin || fail "capture differs from the stream"

expect_refusal() {  # expected text, then the command line
  text=$1
  shift
  timeout 60 "$@" 2>err.txt
  rc=$?
  [ "$rc" -eq 1 ] || fail "'$*' ended with $rc"
  grep -qF "$text" err.txt || fail "'$*' did not say '$text'"
}
expect_refusal "Unknown mode 'metopa'" env FENNICK_SIMULATE=pass.bin "$fennick" metopa 2
expect_refusal "'2s' is not a valid integer value" env FENNICK_SIMULATE=pass.bin "$fennick" MetopA 2s
expect_refusal "No receiver found" env FENNICK_SIMULATE=/no/such/pass.bin "$fennick" MetopA 2

# The capture cannot be created: a read-only folder (root writes anywhere but on a
# read-only mount; where root may not mount, a folder that is gone refuses it too).
mkdir ro
if [ "$(id -u)" -ne 0 ]; then
  chmod a-w ro
elif ! mount -t tmpfs -o ro,size=1M tmpfs ro 2>/dev/null; then
  echo "no read-only mount here: recording into a folder that was removed"
  gone=1
fi
(cd ro && { [ -z "${gone:-}" ] || rmdir ../ro; } &&
  FENNICK_SIMULATE=pattern,10M timeout 60 "$fennick" MaxRate 1 2>"$work/err.txt")
rc=$?
[ "$rc" -eq 1 ] || fail "recording into a read-only folder ended with $rc"
grep -qF "Create file failed !" err.txt || fail "read-only folder: no warning"

# Every write fails: the capture's name leads to /dev/full (names for the next seconds).
now=$(date +%s)
for s in 0 1 2 3 4 5 6 7 8 9; do
  ln -s /dev/full "MaxRate_$(date -d "@$((now + s))" +%Y-%m-%d_%H%M%S).bin"
done
FENNICK_SIMULATE=pattern,10M timeout 60 "$fennick" MaxRate 1 2>err.txt
rc=$?
[ "$rc" -eq 1 ] || fail "recording into /dev/full ended with $rc"
grep -qF "Write to file failed !" err.txt || fail "/dev/full: no warning"
grep -qF "No space left on device" err.txt || fail "/dev/full: not the system's reason"
