#!/usr/bin/env bash
# `make test-cross ARCH=arm64|s390x|i386`: the project built for another processor and tested
# there under qemu-user, on this machine.
#
#   1. a Debian 12 tree for the purpose, made once by mmdebstrap and kept for the next run: this
#      machine's architecture with g++, CMake, qemu-user and what the tests run on this side
#      (ansilove, man, dpkg-dev, systemd-analyze, the terminfo entries of ncurses-term, setfacl,
#      nginx and openssl, OpenSSH's sshd and ssh), and the target's cross compiler and -dev
#      libraries beside it (multiarch); it is made anew when that list changes;
#   2. in the tree, a native build of the art compiler and of talven: the art compiler runs at
#      build time, on this machine;
#   3. the cross build (cmake/cross-ARCH.cmake) of the programs and every test that needs no
#      display and no browser, with every warning an error (the Debian packages' test is left
#      out: it builds this machine's packages, which `make test` tests);
#   4. its tests through CTest, each test program and each program a test starts under qemu;
#   5. `talven < answers.txt` for the target, its TALVEN.APP compared byte for byte with the one
#      the native talven writes.
#
# The checkout is seen read-only in the tree (what is tested is the working copy, uncommitted
# changes included); the builds and the logs stay in the cache beside the tree, so that a second
# run builds only what changed. Each step prints one line with its time; a step that fails shows
# the end of its log and stops the run.
#
#   tools/test-cross.sh ARCH
#
#   TALVEN_CACHE=DIR   where the trees are kept (default ~/.cache/talven): DIR/cross-ARCH
#   JOBS=N             the -j of the builds and of CTest (default 4)
set -euo pipefail
# All of it is one block, which bash reads whole before it runs any of it: a checkout that
# changes this file while a run goes on does not change that run.
{

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-4}
fail() { echo "cross: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: tools/test-cross.sh arm64|s390x|i386" >&2; exit 2; }
arch=$1
case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  s390x) triple=s390x-linux-gnu qemu=qemu-s390x ;;
  i386) triple=i686-linux-gnu qemu=qemu-i386 ;;
  *) echo "cross: no such target: $arch (arm64, s390x or i386)" >&2; exit 2 ;;
esac

[ "$(id -u)" -eq 0 ] || fail "must run as root (mmdebstrap and the tree's mounts); try: sudo make test-cross ARCH=$arch"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing: tools/setup.sh cross installs it"
[ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] || fail "the cross trees are made on amd64"

cache=${TALVEN_CACHE:-$HOME/.cache/talven}
dir=$cache/cross-$arch
tree=$dir/tree
logs=$dir/logs
mkdir -p "$logs"

# What the tree holds: the native side first, then the target's.
native_packages="g++ cmake make pkgconf qemu-user ansilove man-db dpkg-dev file systemd ncurses-term acl
  nginx-light openssl openssh-server openssh-client"
# How qemu runs the target's programs. A locale's files are of the byte order of the machine that
# made them, and a big-endian C library takes this machine's C.UTF-8 for no locale at all: the
# tree gets one made for the target, in a folder of qemu's (-L), where the target's programs look
# first for every file they open, and this machine's programs never look.
emulator="/usr/bin/$qemu"
locale_hook=()
if [ "$arch" = s390x ]; then
  native_packages="$native_packages locales"
  emulator="$emulator -L /usr/local/lib/$qemu"
  locale_hook=(--customize-hook="mkdir -p \"\$1/usr/local/lib/$qemu/usr/lib/locale\" &&
    chroot \"\$1\" localedef --big-endian -i C -f UTF-8 /usr/local/lib/$qemu/usr/lib/locale/C.utf8")
fi
target_packages="g++-$triple libc6-dev:$arch libstdc++6:$arch pkgconf:$arch
  libgtest-dev:$arch libgmock-dev:$arch libvterm-dev:$arch libtelnet-dev:$arch libmicrohttpd-dev:$arch
  libboost-context-dev:$arch libpng-dev:$arch libgif-dev:$arch"
packages=$(echo $native_packages $target_packages | tr ' ' ',')

# --- steps ----------------------------------------------------------------------------------

took() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%d min %02d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}
# run_step NAME FUNCTION: the function's output goes to a log of its own, FUNCTION.log; one line
# says how it went. A function called on the left of || runs without errexit, whatever set -e
# says: each step's commands are joined by &&, so that the step fails with the first of them.
run_step() {
  local name=$1 log start status=0
  log=$logs/$2.log
  printf 'cross %s: %s ... ' "$arch" "$name"
  start=$SECONDS
  "$2" </dev/null >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED ($(took $((SECONDS - start))), status $status)"
    echo "cross: its log is $log, which ends:" >&2
    tail -n 60 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
  echo "ok ($(took $((SECONDS - start))))"
}

# in_tree COMMAND: the shell command in the tree as root, in a mount and PID namespace of its own
# (its mounts and processes go with it), the checkout read-only at /src, a /tmp of its own.
# unshare waits with SIGINT and SIGTERM ignored, and the namespace's first process takes only
# the signals it handles: a run that is stopped ends it with SIGKILL, and all of it with that.
tree_pid=
end_tree() {
  [ -n "$tree_pid" ] || return 0
  local child
  for child in $(cat "/proc/$tree_pid/task/"*/children 2>/dev/null); do kill -KILL "$child" 2>/dev/null || true; done
  wait "$tree_pid" 2>/dev/null || true
  tree_pid=
}
trap 'end_tree' EXIT
trap 'echo; echo "cross: interrupted" >&2; exit 130' INT
trap 'echo; echo "cross: terminated" >&2; exit 143' TERM HUP

in_tree() {
  local status=0
  unshare --mount --propagation private --pid --fork --kill-child -- bash -euc '
    root=$1 src=$2
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$root/tmp"
    mkdir -p "$root/src"
    mount --bind -o ro "$src" "$root/src"
    mount -o remount,bind,ro "$root/src"
    shift 2
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
      /bin/bash -euc "$1"
  ' in_tree "$tree" "$repo" "$1" &
  tree_pid=$!
  wait "$tree_pid" || status=$?
  tree_pid=
  return "$status"
}

# A snapshot mirror's Release files are out of date on purpose; the tree reads them as this
# machine does.
aptopts=()
apt-config dump | grep -qi '^Acquire::Check-Valid-Until "false"' &&
  aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"')

# The release and its updates: multiarch wants the same version of a library for both
# architectures, and bookworm-security no longer carries every one of them (its long-term
# support has left s390x out).
mirror=http://deb.debian.org/debian
sources=("deb $mirror bookworm main" "deb $mirror bookworm-updates main")
stamp="$packages ${sources[*]} ${locale_hook[*]}"

make_tree() {
  rm -rf --one-file-system "$tree" "$tree.new" &&
    unshare --mount --propagation private --pid --fork --kill-child -- \
      mmdebstrap --mode=root --variant=apt --architectures="amd64,$arch" --include="$packages" "${aptopts[@]}" \
        "${locale_hook[@]}" bookworm "$tree.new" "${sources[@]}" &&
    echo "$stamp" >"$tree.new/.talven-cross" &&
    mv "$tree.new" "$tree" &&
    echo "the tree takes $(du -sh --one-file-system "$tree" | cut -f1)"
}

native_build() {
  in_tree "cmake -S /src -B /build/native -DCMAKE_BUILD_TYPE=Release -DTALVEN_TESTS=OFF -DTALVEN_BENCH=OFF \
             -DTALVEN_WERROR=ON
           cmake --build /build/native --target artc talven -j $jobs"
}

cross_build() {
  in_tree "cmake -S /src -B /build/$arch --toolchain /src/cmake/cross-$arch.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
             -DTALVEN_ARTC=/build/native/tools/artc -DCMAKE_CROSSCOMPILING_EMULATOR='${emulator// /;}' \
             -DTALVEN_BENCH=OFF -DTALVEN_PACKAGE_TEST=OFF -DTALVEN_REQUIRE_ALL=ON -DTALVEN_WERROR=ON
           cmake --build /build/$arch -j $jobs" &&
    file -E -L "$tree/build/$arch/hosts/terminal/talven"
}

cross_tests() {
  in_tree "cd /build/$arch && ctest --output-on-failure --no-tests=error -j $jobs"
}

answers=' Vortex\nVTX\nvortex@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n'
same_application() {
  in_tree "rm -rf /build/show && mkdir -p /build/show/native /build/show/$arch && cd /build/show
           printf '$answers' > answers.txt
           (cd native && /build/native/hosts/terminal/talven < ../answers.txt)
           (cd $arch && $emulator /build/$arch/hosts/terminal/talven < ../answers.txt)
           ls -l native/TALVEN.APP $arch/TALVEN.APP
           cmp native/TALVEN.APP $arch/TALVEN.APP" &&
    echo "the same TALVEN.APP"
}

echo "cross $arch: tree $tree, logs $logs"
rm -f "$logs"/*.log
if [ "$(cat "$tree/.talven-cross" 2>/dev/null)" != "$stamp" ]; then
  free_gb=$(df -P --block-size=1G "$cache" | awk 'NR == 2 { print $4 }')
  [ "$free_gb" -ge 4 ] || fail "$free_gb GB free in $cache; the tree needs some 2 GB (TALVEN_CACHE=... for another place)"
  run_step "a Debian 12 tree with the $arch cross compiler and libraries (mmdebstrap)" make_tree
fi
# The builds are of one checkout: make goes by the files' times, and another checkout's files may
# well be older than what was built from the last one. Another checkout's builds are made anew.
if [ "$(cat "$tree/build/.checkout" 2>/dev/null)" != "$repo" ]; then
  rm -rf "${tree:?}/build"
  mkdir -p "$tree/build" && echo "$repo" >"$tree/build/.checkout"
fi
run_step "the native art compiler and talven" native_build
run_step "the $arch build" cross_build
run_step "its tests under $qemu" cross_tests
run_step "talven < answers.txt, the same TALVEN.APP as the native talven's" same_application
echo "cross $arch: every step passed"
exit
}
