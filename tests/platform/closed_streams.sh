#!/bin/sh
# The three programs started with standard streams closed, as some schedulers and daemons
# start them: each runs as it does with the streams open. A descriptor made at start-up
# (the signal channel) must not take a closed stream's number, or a log line written there
# ends or stops the run, or goes into what the program opened.
corvana=$1 fennick=$2 pellmar=$3 capgen=$4 publisher=$5
work=$(mktemp -d)
cd "$work" || exit 1
pids=
trap 'for p in $pids; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; exit 1; }
# Waits up to 60 s for a condition (a shell command).
wait_for() {
  tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || return 1
    sleep 0.05
  done
}

# Every way of closing them; the first row leaves them open and is the reference. Each
# row runs in a folder of its own (NAME.ROW), side by side with the others.
closings='-
<&- >&- 2>&-
>&-
>&- 2>&-
2>&-
<&-'
rows=$(echo "$closings" | wc -l)
closing_of() { echo "$closings" | sed -n "$1p"; }
# The descriptors a closing closes.
closed_by() {
  case "$1" in *"<&-"*) printf '0 ' ;; esac
  case " $1" in *" >&-"*) printf '1 ' ;; esac
  case "$1" in *"2>&-"*) printf '2 ' ;; esac
}
# Starts every row of NAME in the background: the command with the streams closed as the
# row says, or, for the reference, with the redirection given. Each row's pid is in NAME.ROW.pid.
start_rows() {  # name, redirection when open, command
  row=1
  while [ "$row" -le "$rows" ]; do
    closing=$(closing_of "$row")
    [ "$closing" = - ] && redirect=$2 || redirect=$closing
    mkdir "$1.$row" && cd "$1.$row" || exit 1
    eval "$3" "$redirect" '&'
    echo $! > "../$1.$row.pid"
    pids="$pids $!"
    cd .. || exit 1
    row=$((row + 1))
  done
}
# Waits for row ROW of NAME; its status.
row_status() {
  wait "$(cat "$1.$2.pid")"
}

# corvana: a short MetOp pass; its product and status must not change.
"$capgen" --out . --prefix MetopA_ --stamp 2019-12-31_235958 --payload metop --cadus 720 >/dev/null ||
  fail "capture not generated"
start_rows corvana '>log.txt 2>err.txt' 'timeout 60 "$corvana" ../MetopA_2019-12-31_235958.bin'

# fennick: a recording whose decoder command is refused prints a warning while it records;
# the capture holds the whole stream and the status says the warning.
head -c 300001 /dev/urandom > short.bin
start_rows fennick '2>err.txt' 'FENNICK_SIMULATE=../short.bin,1M,refuse timeout 60 "$fennick" MetMN2 1'

# pellmar: linked to the tracking program, with a stored port that is missing: that is
# reported on standard error at start, the program then runs until it is told to end, and
# says by its status that it failed. Every closed stream reads and writes /dev/null.
: > positions.txt
TMPDIR=$work "$publisher" --follow positions.txt --advised advised.txt >/dev/null 2>publisher.err &
pids="$pids $!"
wait_for '[ -S dde.orbitron.tracking ]' || fail "the tracking publisher does not serve"
mkdir -p config/pellmar
printf '[\\Software\\Brask\\Orbitron\\Pellmar]\r\n"ComPort"="ttyUSB7"\r\n' > config/pellmar/registry.reg
start_rows pellmar '2>err.txt' 'XDG_CONFIG_HOME="$work/config" TMPDIR="$work" "$pellmar"'
wait_for '[ "$(grep -c ADVISE advised.txt 2>/dev/null)" -eq "$rows" ]' || fail "pellmar: not every run linked"
row=1
while [ "$row" -le "$rows" ]; do
  closing=$(closing_of "$row") pid=$(cat "pellmar.$row.pid")
  kill -0 "$pid" 2>/dev/null || fail "pellmar with '$closing' ended by itself"
  for fd in $(closed_by "$closing"); do
    [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] ||
      fail "pellmar with '$closing': descriptor $fd is $(readlink "/proc/$pid/fd/$fd"), not /dev/null"
  done
  row=$((row + 1))
done
for pidfile in pellmar.*.pid; do kill -TERM "$(cat "$pidfile")"; done
row=1
while [ "$row" -le "$rows" ]; do
  row_status pellmar "$row"
  rc=$?
  [ "$rc" -eq 1 ] || fail "pellmar with '$(closing_of "$row")' ended with $rc"
  row=$((row + 1))
done
[ "$(cat pellmar.1/err.txt)" = "Pellmar v.1.6: Port ttyUSB7 not found: no port opened" ] ||
  fail "pellmar: standard error was: $(cat pellmar.1/err.txt)"

row=1
while [ "$row" -le "$rows" ]; do
  closing=$(closing_of "$row")
  row_status corvana "$row"
  rc=$?
  [ "$rc" -eq 0 ] || fail "corvana with '$closing' ended with $rc"
  [ "$closing" != - ] || grep -qF "MetOp processing DONE!" corvana.1/log.txt ||
    fail "corvana: the reference run's log has no end"
  cmp -s "corvana.$row/2019-12-31_2359_M02.hpt" corvana.1/2019-12-31_2359_M02.hpt ||
    fail "corvana with '$closing': product differs"
  row_status fennick "$row"
  rc=$?
  [ "$rc" -eq 1 ] || fail "fennick with '$closing' ended with $rc"
  [ "$closing" != - ] || grep -qF "Config decoders failed !" fennick.1/err.txt || fail "fennick: no warning"
  cmp -s "fennick.$row"/MN2_*.bin short.bin || fail "fennick with '$closing': capture is not the stream"
  row=$((row + 1))
done
echo "all closings run as with the streams open"
