#!/bin/sh
# fennick without a display, when the capture's name leads to a pipe (names made FIFOs for
# the next seconds): without a reader the capture is refused at START; with a reader that
# stops reading, the write never returns, and the timed end or SIGTERM still ends the
# program within the hold's limit, exit 1 and the reason; a reader that goes away fails
# the writes. The four run side by side.
fennick=$1
work=$(mktemp -d)
readers=
trap 'kill $readers 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; cat "$work"/*/err.txt 2>/dev/null; exit 1; }

pipes() {  # folder, then what reads each pipe: none, stalled or leaving
  mkdir "$1"
  now=$(date +%s)
  for s in 0 1 2 3 4 5 6 7 8 9; do
    p="$1/MaxRate_$(date -d "@$((now + s))" +%Y-%m-%d_%H%M%S).bin"
    mkfifo "$p"
    case $2 in
      stalled) sleep 120 <"$p" & readers="$readers $!" ;;
      leaving) head -c 100000 <"$p" >/dev/null & readers="$readers $!" ;;
    esac
  done
}
runs=
run() {  # folder, seconds; the status goes to the folder's rc
  (cd "$1" && FENNICK_SIMULATE=pattern,10M timeout -s KILL 60 "$fennick" MaxRate "$2" 2>err.txt; echo $? >rc) &
  runs="$runs $!"
}

pipes unread none
pipes timed stalled
pipes signalled stalled
pipes leaving leaving
run unread 1
run timed 1
run leaving 1
(cd signalled && { FENNICK_SIMULATE=pattern,10M timeout -s KILL 60 "$fennick" MaxRate 0 2>err.txt & pid=$!
  sleep 1 && kill -TERM $pid; wait $pid; echo $? >rc; }) &
wait $runs $!

expect() {  # folder, texts the warning must hold
  dir=$1
  shift
  [ "$(cat "$dir/rc")" -eq 1 ] || fail "$dir: ended with $(cat "$dir/rc")"
  for text; do grep -qF "$text" "$dir/err.txt" || fail "$dir: did not say '$text'"; done
}
expect unread "Create file failed !" "no program reads it"
expect timed "Write to file failed !" "the write did not return in 5 s"
expect signalled "Write to file failed !" "the write did not return in 5 s"
expect leaving "Write to file failed !" "Broken pipe"
