#!/bin/sh
# fennick without a display, when the capture's name (made links for the next seconds) is a
# symbolic link in a folder that other users may write: a link that another user (nobody)
# placed, at the name or at a folder on the way to the file, is refused at START, and the
# file it leads to is left as it was; the operator's link (also in another user's folder),
# or the folder owner's, is recorded through. The cases run side by side.
fennick=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # nobody places links in the cases' folders
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; for f in "$work"/*/err.txt; do echo "$f:"; cat "$f"; done; exit 1; }

# 300001 bytes: seven reads of 40960 and a part that only the end stores.
head -c 300001 /dev/urandom >pass.bin
# Root's own files, in a folder only root may enter.
mkdir -m 700 vault
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups --"
if [ "$(id -u)" -ne 0 ]; then
  why="only root can act as another user"
elif ! $nobody true 2>/dev/null; then
  why="user nobody cannot run programs here"
fi
[ -z "${why:-}" ] || echo "$why: the cases of another user's link are left out"

runs=
# case, folder mode, folder owner, who makes the links, where they lead[, who makes the
# case's link "sub" to the vault, for links that lead through it]
capture() {
  dir=$1 mode=$2 owner=$3 maker=$4 target=$5 via=${6:-}
  mkdir -m "$mode" "$dir"
  chown "$owner" "$dir"
  case $target in /dev/*) ;; sub/*) echo precious >"vault/${target#sub/}" ;; *) echo precious >"$target" ;; esac
  if [ -n "$via" ]; then
    as=
    [ "$via" != nobody ] || as=$nobody
    $as ln -s "$work/vault" "$dir/sub" || fail "$dir: no folder link made"
  fi
  as=
  [ "$maker" != nobody ] || as=$nobody
  now=$(date +%s)
  for s in 0 1 2 3 4 5 6 7 8 9; do
    $as ln -s "$target" "$dir/MN2_$(date -d "@$((now + s))" +%Y-%m-%d_%H%M%S).bin" || fail "$dir: no link made"
  done
  # Standard output is a pipe, as a station's decoder may read it.
  (cd "$dir" && { FENNICK_SIMULATE=$work/pass.bin,1M timeout -s KILL 60 "$fennick" MetMN2 1 2>err.txt
   echo $? >rc; } | cat >out.bin) &
  runs="$runs $!"
}
if [ -z "${why:-}" ]; then
  capture sticky 1777 root nobody "$work/vault/sticky"
  capture shared 777 root nobody "$work/vault/shared"
  capture owners 755 nobody nobody "$work/vault/owners"
  # The operator's links, through another user's link to a folder.
  capture via_sticky 1777 root "$(id -un)" sub/via_sticky nobody
  capture via_shared 777 root "$(id -un)" sub/via_shared nobody
fi
# The operator's links, in another user's shared folder where root may give one away.
other=$(id -un)
[ -n "${why:-}" ] || other=nobody
capture operator_file 1777 "$other" "$(id -un)" "$work/vault/operator_file"
capture operator_null 1777 "$other" "$(id -un)" /dev/null
capture operator_via 1777 "$other" "$(id -un)" sub/operator_via "$(id -un)"
# Through /proc/self/fd/1 to the pipe, which only the kernel can follow.
capture operator_stdout 1777 "$other" "$(id -un)" /dev/stdout
wait $runs

refused() {  # case: exit 1, said why, and the file the link leads to is as it was
  dir=$1
  [ "$(cat "$dir/rc")" -eq 1 ] || fail "$dir: ended with $(cat "$dir/rc")"
  for text in "Create file failed !" \
      "Permission denied (it leads through a symbolic link that another user placed)"; do
    grep -qF "$text" "$dir/err.txt" || fail "$dir: did not say '$text'"
  done
  [ "$(cat "vault/$dir")" = precious ] || fail "$dir: the link's file was written"
}
recorded() {  # case, where the links lead: exit 0, and the stream is there
  dir=$1 target=$2
  [ "$(cat "$dir/rc")" -eq 0 ] || fail "$dir: ended with $(cat "$dir/rc")"
  [ ! -s "$dir/err.txt" ] || fail "$dir: said something"
  [ "$target" = /dev/null ] || cmp pass.bin "$target" || fail "$dir: the capture is not the stream"
}
if [ -z "${why:-}" ]; then
  refused sticky
  refused shared
  recorded owners vault/owners
  refused via_sticky
  refused via_shared
fi
recorded operator_file vault/operator_file
recorded operator_null /dev/null
recorded operator_via vault/operator_via
recorded operator_stdout operator_stdout/out.bin
