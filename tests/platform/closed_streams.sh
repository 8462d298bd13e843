#!/bin/sh
# The three programs started with standard streams closed, as some schedulers and daemons
# start them: each runs as it does with the streams open. A descriptor made at start-up
# (the signal channel) must not take a closed stream's number, or a log line written there
# ends or stops the run.
corvana=$1 fennick=$2 pellmar=$3 capgen=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; exit 1; }
# In a fresh folder: the command with the streams closed as `closing` says, or, for the
# reference ('-'), with the redirection given; the status is the command's.
run_in() {  # folder, closing, redirection when open, command
  rm -rf "$1" && mkdir "$1" && cd "$1" || exit 1
  [ "$2" = - ] && redirect=$3 || redirect=$2
  eval "$4" "$redirect"
  status=$?
  cd .. || exit 1
  return $status
}

# Every way of closing them; the first row leaves them open and is the reference.
closings='-
<&- >&- 2>&-
>&-
>&- 2>&-
2>&-
<&-'

# corvana: a short MetOp pass; its product and status must not change.
"$capgen" --out . --prefix MetopA_ --stamp 2019-12-31_235958 --payload metop --cadus 720 >/dev/null ||
  fail "capture not generated"
echo "$closings" | while IFS= read -r closing; do
  run_in run "$closing" '>log.txt 2>err.txt' 'timeout 60 "$corvana" ../MetopA_2019-12-31_235958.bin'
  rc=$?
  [ "$rc" -eq 0 ] || fail "corvana with '$closing' ended with $rc"
  if [ "$closing" = - ]; then
    grep -qF "MetOp processing DONE!" run/log.txt || fail "corvana: the reference run's log has no end"
    cp run/2019-12-31_2359_M02.hpt reference.hpt
  else
    cmp -s run/2019-12-31_2359_M02.hpt reference.hpt || fail "corvana with '$closing': product differs"
  fi
done || exit 1

# fennick: a recording whose decoder command is refused prints a warning while it records;
# the capture holds the whole stream and the status says the warning.
head -c 300001 /dev/urandom > short.bin
echo "$closings" | while IFS= read -r closing; do
  run_in rec "$closing" '2>err.txt' 'FENNICK_SIMULATE=../short.bin,1M,refuse timeout 60 "$fennick" MetMN2 1'
  rc=$?
  [ "$rc" -eq 1 ] || fail "fennick with '$closing' ended with $rc"
  [ "$closing" != - ] || grep -qF "Config decoders failed !" rec/err.txt || fail "fennick: no warning"
  cmp -s rec/MN2_*.bin short.bin || fail "fennick with '$closing': capture is not the stream"
done || exit 1

# pellmar: a stored port that is missing is reported on standard error at start; the
# program then runs until it is told to end, and says by its status that it failed.
mkdir -p config/pellmar
printf '[\\Software\\Brask\\Orbitron\\Pellmar]\r\n"ComPort"="ttyUSB7"\r\n' > config/pellmar/registry.reg
echo "$closings" | while IFS= read -r closing; do
  [ "$closing" = - ] && redirect='2>err.txt' || redirect=$closing
  eval 'XDG_CONFIG_HOME="$work/config" TMPDIR="$work" "$pellmar"' "$redirect" '&'
  pid=$!
  sleep 2
  kill -0 "$pid" 2>/dev/null || fail "pellmar with '$closing' ended by itself"
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 1 ] || fail "pellmar with '$closing' ended with $rc"
  [ "$closing" != - ] || grep -qF "Port ttyUSB7 not found" err.txt || fail "pellmar: no warning"
done || exit 1
echo "all closings run as with the streams open"
