#!/bin/sh
# fennick without a display, when the capture's name (made for the next seconds) is already
# there in a folder that other users may write. The rule for what is written through is
# tested on the shared code; here, through the program: the operator's link (in another
# user's folder) is recorded through, to a file and through /dev/stdout to the pipe that
# only the kernel can follow, and another user's file at the name is refused at START and
# left as it was. The cases run side by side.
fennick=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; for f in "$work"/*/err.txt; do echo "$f:"; cat "$f"; done; exit 1; }

# 300001 bytes: seven reads of 40960 and a part that only the end stores.
head -c 300001 /dev/urandom >pass.bin
# Root's own files, in a folder only root may enter.
mkdir -m 700 vault
other=nobody
[ "$(id -u)" -eq 0 ] || { other=$(id -un); echo "only root can give a file away: another user's file is left out"; }

runs=
# case, folder owner, what is at each name: a link to a target, or another user's file
capture() {
  dir=$1 owner=$2 target=$3
  mkdir -m 1777 "$dir"
  chown "$owner" "$dir"
  now=$(date +%s)
  for s in 0 1 2 3 4 5 6 7 8 9; do
    name=$dir/MN2_$(date -d "@$((now + s))" +%Y-%m-%d_%H%M%S).bin
    if [ "$target" = file ]; then
      echo precious >"$name"
      chown nobody:nogroup "$name"
      chmod 666 "$name"
    else
      ln -s "$target" "$name" || fail "$dir: no link made"
    fi
  done
  # Standard output is a pipe, as a station's decoder may read it.
  (cd "$dir" && { FENNICK_SIMULATE=$work/pass.bin,1M timeout -s KILL 60 "$fennick" MetMN2 1 2>err.txt
   echo $? >rc; } | cat >out.bin) &
  runs="$runs $!"
}
[ "$other" != nobody ] || capture others_file root file
echo precious >vault/operator_file
capture operator_file "$other" "$work/vault/operator_file"
capture operator_stdout "$other" /dev/stdout
wait $runs

recorded() {  # case, where the links lead: exit 0, and the stream is there
  dir=$1 target=$2
  [ "$(cat "$dir/rc")" -eq 0 ] || fail "$dir: ended with $(cat "$dir/rc")"
  [ ! -s "$dir/err.txt" ] || fail "$dir: said something"
  cmp pass.bin "$target" || fail "$dir: the capture is not the stream"
}
recorded operator_file vault/operator_file
recorded operator_stdout operator_stdout/out.bin
if [ "$other" = nobody ]; then
  # Exit 1, said why, and every file at the names is as it was.
  [ "$(cat others_file/rc)" -eq 1 ] || fail "others_file: ended with $(cat others_file/rc)"
  for text in "Create file failed !" "Permission denied (it is another user's file)"; do
    grep -qF "$text" others_file/err.txt || fail "others_file: did not say '$text'"
  done
  for f in others_file/MN2_*.bin; do
    [ "$(cat "$f")" = precious ] || fail "$f was written"
  done
fi
