#!/bin/sh
# fennick without a display, recording into a pipe whose reader (cat, as a live decoder) is
# already waiting at the pipe's open when the program starts: the run ends with exit 0 and
# the reader gets the whole stream, although cat reads at once and leaves at the first end
# of file it sees. A reader at real-time priority on fennick's own CPU runs the moment the
# pipe wakes it: woken by anything before the recording's own open (a probe opened and
# closed), it reads that end of file every time, not by chance.
# The recorder's user may also be allowed only to write the name, a pipe or a file (run as
# nobody). The cases run side by side.
fennick=$1
work=$(mktemp -d)
readers=
trap 'kill $readers 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"  # nobody records in two of the cases
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; for f in "$work"/*/err.txt; do echo "$f:"; cat "$f"; done; exit 1; }

# 300001 bytes: seven reads of 40960 and a part that only the end stores.
head -c 300001 /dev/urandom >pass.bin
chmod 644 pass.bin

names() {  # folder: the capture's names for the next seconds
  now=$(date +%s)
  for s in 0 1 2 3 4 5 6 7 8 9; do echo "$1/MN2_$(date -d "@$((now + s))" +%Y-%m-%d_%H%M%S).bin"; done
}
pipes() {  # folder, mode, then the reader's command, which waits at each pipe's open
  dir=$1 mode=$2
  shift 2
  mkdir -m 755 "$dir"
  for p in $(names "$dir"); do
    mkfifo -m "$mode" "$p"
    "$@" "$p" >"$p.out" &
    readers="$readers $!"
    echo "$p" >"$dir/reader.$!"
  done
}
runs=
run() {  # folder, then the command that starts fennick; the status goes to the folder's rc
  dir=$1
  shift
  (cd "$dir" && FENNICK_SIMULATE=$work/pass.bin,1M timeout -s KILL 60 "$@" "$fennick" MetMN2 1 2>err.txt
   echo $? >rc) &
  runs="$runs $!"
}
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups --"

# The first CPU this test may run on; a reader that may not have real-time priority here
# cannot be made to run first.
cpu=$(awk '/^Cpus_allowed_list/ { split($2, c, /[,-]/); print c[1] }' /proc/self/status)
realtime="taskset -c $cpu chrt -f 10"
if ! $realtime true 2>/dev/null; then
  echo "no real-time reader here: the case of a reader that runs first is left out"
  realtime=
fi
if [ "$(id -u)" -ne 0 ]; then
  why="only root can start fennick as another user"
elif ! $nobody test -x "$fennick" 2>/dev/null || ! $nobody test -r pass.bin; then
  why="user nobody cannot run $fennick here"
fi
[ -z "${why:-}" ] || echo "$why: the cases of a name fennick may only write are left out"

pipes waiting 644 cat
run waiting
if [ -n "$realtime" ]; then
  pipes realtime 644 $realtime cat
  run realtime taskset -c "$cpu"
fi
if [ -z "${why:-}" ]; then
  pipes writeonly 622 cat
  run writeonly $nobody
  mkdir -m 755 writeonly_file
  for f in $(names writeonly_file); do install -m 622 /dev/null "$f"; done
  run writeonly_file $nobody
fi
wait $runs

received() {  # folder: fennick ended with 0, and the reader it woke got the whole stream
  dir=$1
  [ "$(cat "$dir/rc")" -eq 0 ] || fail "$dir: fennick ended with $(cat "$dir/rc")"
  # That reader drains the pipe and ends; the others still wait at their pipes' open.
  for t in $(seq 100); do
    for f in "$dir"/reader.*; do
      pid=${f##*.}
      state=$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null)
      if [ -z "$state" ] || [ "$state" = Z ]; then
        wait "$pid"
        rc=$?
        [ "$rc" -eq 0 ] || fail "$dir: the reader ended with $rc"
        cmp pass.bin "$(cat "$f").out" || fail "$dir: the reader did not get the stream"
        return
      fi
    done
    sleep 0.1
  done
  fail "$dir: no reader ended"
}
received waiting
[ -z "$realtime" ] || received realtime
if [ -z "${why:-}" ]; then
  received writeonly
  [ "$(cat writeonly_file/rc)" -eq 0 ] || fail "writeonly_file: fennick ended with $(cat writeonly_file/rc)"
  set -- $(find writeonly_file -name 'MN2_*.bin' -size +0)
  [ $# -eq 1 ] && cmp pass.bin "$1" || fail "writeonly_file: the capture is not the stream"
fi
