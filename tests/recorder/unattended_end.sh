#!/bin/sh
# fennick without a display, at the end of a timed recording: the reads still queued are
# cancelled and what each delivered is stored, so the capture holds everything the receiver
# sent; a refused decoder command or a file-size limit fails the run (exit 1) with a
# warning, and the recording itself goes on.
fennick=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; cat err.txt 2>/dev/null; exit 1; }
record() {  # folder, FENNICK_SIMULATE, then the arguments; the status is the program's
  dir=$1 simulate=$2
  shift 2
  mkdir "$dir" && (cd "$dir" && FENNICK_SIMULATE=$simulate timeout 60 "$fennick" "$@" 2>"$work/err.txt")
}

# 300001 bytes: seven reads of 40960 and a part that only the end can store.
head -c 300001 /dev/urandom > short.bin
record whole ../short.bin,1M MetMN2 1
rc=$?
[ "$rc" -eq 0 ] || fail "short source ended with $rc"
cmp short.bin whole/MN2_*.bin || fail "short source not stored byte for byte"

# A receiver too slow to fill one 1 MiB read: stored as far as it came.
head -c 1000000 /dev/urandom > long.bin
record slow ../long.bin,100k MetopA 2
rc=$?
[ "$rc" -eq 0 ] || fail "slow receiver ended with $rc"
set -- slow/MetopA_*.bin
size=$(stat -c %s "$1")
[ "$size" -ge 100000 ] || fail "slow receiver: only $size bytes stored"
cmp -n "$size" "$1" long.bin || fail "slow receiver: capture differs from the stream"

# The decoder command refused: recorded all the same, but not the pass the mode asks for.
record refused ../short.bin,1M,refuse MetMN2 1
rc=$?
[ "$rc" -eq 1 ] || fail "refused decoder command ended with $rc"
grep -qF "Config decoders failed !" err.txt || fail "refused decoder command: no warning"
cmp short.bin refused/MN2_*.bin || fail "refused decoder command: the recording did not go on"

# A file-size limit: the write fails with the system's reason, the signal does not kill.
(ulimit -f 8192 && record limited pattern,10M MaxRate 1)
rc=$?
[ "$rc" -eq 1 ] || fail "file-size limit ended with $rc"
grep -qF "Write to file failed !" err.txt || fail "file-size limit: no warning"
grep -qF "File too large" err.txt || fail "file-size limit: not the system's reason"
[ "$(stat -c %s limited/MaxRate_*.bin)" -ge 2097152 ] || fail "file-size limit: not written up to the limit"
