#!/bin/sh
# fennick without a display while one write of its regular capture file stalls (strace delays
# the third write): a stall of a second costs nothing, the reads stay queued and the capture
# is the stream byte for byte (exit 0); a stall longer than the queue holds (128 reads of
# 40 KiB at 4 MB/s: 1.3 s) leaves no read queued, which is reported with how long, and the
# run ends with exit 1. The two run side by side.
fennick=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; for f in "$work"/*/err.txt; do echo "$f:"; cat "$f"; done; exit 1; }
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here: skipped"
  exit 77
fi
# Every write of fennick's, an event's too, waits for strace to look at it: on a loaded
# machine strace runs at real-time priority, or it would make the receiver lose data itself.
# Its children (fennick) start as ordinary threads.
tracer="chrt -f -R 99 strace"
$tracer -o /dev/null true 2>/dev/null || tracer=strace

head -c 16000000 /dev/urandom >pass.bin

runs=
stalled() {  # folder, delay of the third write, rate, seconds; the status goes to the folder's rc
  dir=$work/$1
  mkdir "$dir"
  paths=
  now=$(date +%s)
  for s in 0 1 2 3 4 5 6 7 8 9; do paths="$paths -P $dir/MN2_$(date -d "@$((now + s))" +%Y-%m-%d_%H%M%S).bin"; done
  # LeakSanitizer cannot run under ptrace (a sanitizer build).
  (cd "$dir" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 FENNICK_SIMULATE=$work/pass.bin,$3 timeout -s KILL 60 \
     $tracer -f -qq -o /dev/null --seccomp-bpf $paths -e trace=write -e inject=write:delay_enter="$2":when=3 \
     "$fennick" MetMN2 "$4" 2>err.txt
   echo $? >rc) &
  runs="$runs $!"
}
stalled second 1s 1M 3
stalled past 3s 4M 4
wait $runs

set -- second/MN2_*.bin
[ "$(cat second/rc)" -eq 0 ] || fail "a stall of a second: fennick ended with $(cat second/rc)"
! grep -qF " !" second/err.txt || fail "a stall of a second: fennick warned"
size=$(stat -c %s "$1")
[ "$size" -ge 2500000 ] || fail "a stall of a second: only $size bytes stored"
cmp -n "$size" "$1" pass.bin || fail "a stall of a second: the capture is not the stream"

set -- past/MN2_*.bin
[ "$(cat past/rc)" -eq 1 ] || fail "a stall past the queue: fennick ended with $(cat past/rc)"
grep -qF "Write to file too slow !" past/err.txt || fail "a stall past the queue: no warning"
grep -q "no read was queued for [0-9.]* m\{0,1\}s, and the receiver may have lost data meanwhile" past/err.txt ||
  fail "a stall past the queue: not how long"
cmp -n 5000000 "$1" pass.bin || fail "a stall past the queue: the capture does not begin with the stream"
