#!/usr/bin/env bash
# `make test-fresh`: the README's commands on a Debian that has never seen this project, Debian 12
# (bookworm) or Debian 13 (trixie).
#
#   1. mmdebstrap makes a fresh tree of that release with nothing but apt, git, make, sudo and
#      ca-certificates, from the same apt sources this machine uses;
#   2. the project's committed HEAD is cloned into it (a git bundle, so nothing uncommitted and
#      no other branch goes in), and there an ordinary user with passwordless sudo runs
#      `make run < answers.txt` (and the file it writes is checked), then `make test`, then
#      the set-up once more (it must find nothing to install), then `make package`;
#   3. the packages go into a second fresh tree: `apt install ./talven_*.deb` alone (it must
#      bring nothing of SDL2, X11 or Wayland), and an ordinary user runs `talven --version` and
#      the package's autopkgtest, `talven < answers.txt` writing the exact file; then talven is
#      purged and talven-serve installed alone, started, and a telnet caller applies; then
#      talven-web, whose page the board serves; purging the board leaves the inbox;
#   4. in a third fresh tree, the source package's way: `apt-get build-dep ./`, then, with no
#      network (a network namespace of its own, only the loopback up), dpkg-buildpackage as root
#      builds the packages and passes every test; a second build of the same commit in another
#      folder, later, gives the same packages byte for byte (sha256), and so does `make package`
#      in the first tree.
#
# Each step prints one line with its time, and keeps its whole output in a log of its own; a
# step that fails is named with its log and the log's last lines, and the run stops there.
#
# The commands in a tree run as that tree's own machine: in a mount and PID namespace of their
# own whose root is the tree (pivot_root, not chroot, so that Chromium's sandbox can make its
# user namespace as on a real machine), with /proc, /sys, /dev, a new /dev/pts, /dev/shm and
# /run mounted there. The mounts exist only in that namespace, so they go with its last process,
# whatever ends the run; the trap ends the running step, checks that no mount is left under
# the work folder, and removes the trees.
#
#   tools/test-fresh.sh [--keep]
#
#   DIST=RELEASE    bookworm (the default) or trixie
#   FRESH_DIR=DIR   work folder (default: a new one under $TMPDIR or /tmp); the trees take
#                   some 7 GB, the logs stay in DIR/logs
#   JOBS=N          the -j of the builds in the tree (default 4)
#   --keep          leave the trees in place at the end (for a look inside)
set -euo pipefail
# All of it is one block, which bash reads whole before it runs any of it: a checkout that
# changes this file while a run goes on does not change that run.
{

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-4}
keep=false
[ "${1:-}" = --keep ] && { keep=true; shift; }
[ $# -eq 0 ] || { echo "usage: tools/test-fresh.sh [--keep]" >&2; exit 2; }

fail() { echo "fresh: $*" >&2; exit 1; }

dist=${DIST:-bookworm}
case "$dist" in
  bookworm) release="Debian 12" ;;
  trixie) release="Debian 13" ;;
  *) fail "DIST=$dist: the releases tested are bookworm and trixie" ;;
esac

[ "$(id -u)" -eq 0 ] || fail "must run as root (mmdebstrap, mounts and pivot_root); try: sudo make test-fresh"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing: tools/setup.sh fresh installs it"
command -v unshare >/dev/null && command -v pivot_root >/dev/null || fail "unshare and pivot_root (util-linux) are missing"
command -v ip >/dev/null || fail "ip (iproute2) is missing: tools/setup.sh fresh installs it"

if [ -n "${FRESH_DIR:-}" ]; then
  mkdir -p "$FRESH_DIR"
  work=$(cd "$FRESH_DIR" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/talven-fresh.XXXXXX")
fi
logs=$work/logs
build_tree=$work/build-tree
install_tree=$work/install-tree
package_tree=$work/package-tree
mkdir -p "$logs"
user=applicant   # the ordinary user in both trees

# --- ending: every way out comes through here ---------------------------------------------

# Each step runs in a process group of its own, which a Ctrl-C at the terminal does not reach,
# so that the trap, or the step's own end, can end all of it: unshare's child, the namespace's
# first process, dies with unshare, and every process in the namespace with that.
step_pid=
end_step() {
  [ -n "$step_pid" ] || return 0
  kill -TERM -- "-$step_pid" 2>/dev/null || true
  local waited=0
  while kill -0 -- "-$step_pid" 2>/dev/null && [ $waited -lt 50 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -KILL -- "-$step_pid" 2>/dev/null || true
  wait "$step_pid" 2>/dev/null || true
  step_pid=
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  end_step
  # Nothing is mounted outside the steps' namespaces; should something be, it goes first,
  # deepest first, so that removing the trees never reaches into a mounted file system.
  local target
  findmnt -rn -o TARGET | awk -v w="$work/" 'index($0 "/", w) == 1' | sort -r | while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target" || echo "fresh: could not unmount $target" >&2
  done
  if $keep; then
    echo "fresh: the trees are kept in $work"
  else
    rm -rf --one-file-system "$build_tree" "$install_tree" "$package_tree"
  fi
  [ -z "$(ls -A "$logs" 2>/dev/null)" ] || echo "fresh: logs in $logs"
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "fresh: interrupted" >&2; exit 130' INT
trap 'echo; echo "fresh: terminated" >&2; exit 143' TERM
trap 'echo; echo "fresh: hung up" >&2; exit 129' HUP

# --- steps ----------------------------------------------------------------------------------

n=0
elapsed() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%d min %02d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}

# step NAME COMMAND...: runs the command with its output in a log of its own, and says how it went.
step() {
  local name=$1 start status
  shift
  n=$((n + 1))
  local log
  log=$logs/$(printf '%02d' $n)-$(echo "$name" | tr -c 'a-zA-Z0-9\n' '-' | tr -s '-' | sed 's/-$//').log
  printf 'fresh: %s ... ' "$name"
  start=$SECONDS
  # In the background, so that a signal reaches the trap at once and not after the step; as a
  # job, for a process group of its own (and then without job control, for no job notices).
  set -m
  "$@" </dev/null >"$log" 2>&1 &
  step_pid=$!
  set +m
  status=0
  wait "$step_pid" || status=$?
  end_step   # whatever of it is left, should the step's shell have been killed alone
  if [ "$status" -eq 0 ]; then
    echo "ok ($(elapsed $((SECONDS - start))))"
  else
    echo "FAILED ($(elapsed $((SECONDS - start))), status $status)"
    echo "fresh: step \"$name\" failed; its log is $log, which ends:" >&2
    tail -n 40 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
}

# The apt sources of this machine for the release, in one-line form, from /etc/apt/sources.list and
# the *.list and *.sources files in /etc/apt/sources.list.d/ (other names apt ignores). Only
# the entries for a Debian release (bookworm or trixie) and its -updates and -security suites:
# other archives need keys and choices that a fresh machine does not have. Those of the release
# asked for, when this machine has them; else those of the other, from the same mirrors.
apt_sources() {
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  local f
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function flush(   t, u, s, nt, nu, ns, ty, ur, su, opt) {
      if (!("types" in f)) { delete f; return }
      if (tolower(f["enabled"]) == "no") { delete f; return }
      opt = ""
      if ("signed-by" in f && f["signed-by"] !~ /^-----BEGIN/) opt = opt " signed-by=" f["signed-by"]
      if ("architectures" in f) { a = f["architectures"]; gsub(/ +/, ",", a); opt = opt " arch=" a }
      if (opt != "") opt = "[" substr(opt, 2) "] "
      nt = split(f["types"], ty, " "); nu = split(f["uris"], ur, " "); ns = split(f["suites"], su, " ")
      for (t = 1; t <= nt; t++) for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
        print ty[t] " " opt ur[u] " " su[s] " " f["components"]
      delete f
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    /^[ \t]*#/ { next }
    !deb822 { if ($1 == "deb" || $1 == "deb-src") print; next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { next }   # a continuation line (an inline key): not carried over
    { key = tolower(substr($0, 1, index($0, ":") - 1)); val = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", val); gsub(/[ \t]+/, " ", val); f[key] = val }
    END { flush() }
  ' "${files[@]}" | awk -v dist="$dist" '
    $1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) break
                  suite = $(i + 1); name = suite; sub(/[-\/].*/, "", name)
                  if (name != "bookworm" && name != "trixie") next
                  if (suite !~ /^[a-z]+(-updates|-security|\/updates)?$/) next
                  if (name == "trixie" && suite == "trixie/updates") next
                  line[NR] = $0; of[NR] = name; at[NR] = i + 1; if (name == dist) own = 1 }
    END { for (r in line) {
            if (own && of[r] != dist) continue
            n = split(line[r], w, " "); s = w[at[r]]
            sub(/^[a-z]+/, dist, s); if (dist == "trixie") sub(/\/updates$/, "-security", s)
            w[at[r]] = s; out = w[1]; for (k = 2; k <= n; k++) out = out " " w[k]; print out } }'
}

sources=$work/sources.list
apt_sources | sort >"$sources"
if [ ! -s "$sources" ]; then
  echo "fresh: no bookworm or trixie entry in this machine's apt sources; taking deb.debian.org"
  printf '%s\n' "deb http://deb.debian.org/debian $dist main" \
    "deb http://deb.debian.org/debian $dist-updates main" \
    "deb http://deb.debian.org/debian-security $dist-security main" >"$sources"
fi
aptopts=()
# A snapshot mirror's Release files are out of date on purpose; the tree reads them as this
# machine does.
apt-config dump | grep -qi '^Acquire::Check-Valid-Until "false"' &&
  aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"')

# make_tree DIR PACKAGES: a fresh tree of the release with only the essential packages, apt,
# passwd (for useradd: trixie's apt variant leaves it out) and these, and the ordinary user with
# passwordless sudo. The certificate authorities this machine adds
# to Debian's go in as well: where the network's HTTPS passes through a proxy of its own, a
# machine on it needs them to reach an HTTPS mirror.
make_tree() {
  local dir=$1 include=$2
  rm -rf --one-file-system "$dir"
  # In a mount namespace of its own, so that what mmdebstrap mounts while it works is gone
  # with it, whatever stops it.
  unshare --mount --propagation private --pid --fork --kill-child -- \
    mmdebstrap --mode=root --variant=apt --include="passwd,$include" "${aptopts[@]}" \
      --customize-hook='echo "127.0.0.1 localhost" > "$1/etc/hosts"; echo "127.0.1.1 $(cat "$1/etc/hostname")" >> "$1/etc/hosts"' \
      --customize-hook='cp -r /usr/local/share/ca-certificates/. "$1/usr/local/share/ca-certificates/" && chroot "$1" update-ca-certificates' \
      --customize-hook="chroot \"\$1\" useradd --create-home --shell /bin/bash --groups sudo $user" \
      --customize-hook="echo '$user ALL=(ALL) NOPASSWD: ALL' > \"\$1/etc/sudoers.d/$user\"; chmod 440 \"\$1/etc/sudoers.d/$user\"" \
      "$dist" "$dir" "$sources"
  echo "packages in the tree: $(installed_in "$dir" | wc -l)"
}

# in_tree DIR COMMAND [offline]: runs the shell command in the tree as its machine's ordinary
# user, in a login shell (the PATH and HOME of a new login), in a mount and PID namespace of its
# own; offline, in a network namespace of its own as well, where only the loopback is up.
in_tree() {
  local dir=$1 command=$2 net=() ip=
  [ "${3:-}" = offline ] && { net=(--net); ip=$(command -v ip); }
  unshare --mount --propagation private --pid "${net[@]}" --fork --kill-child -- bash -euc '
    root=$1 user=$2 command=$3 term=$4 umount=$5 ip=$6
    # A network namespace of its own has a loopback, down: the tests call themselves on it.
    [ -z "$ip" ] || "$ip" link set lo up
    mount --bind "$root" "$root"
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
    mount -t sysfs -o nosuid,nodev,noexec,ro sysfs "$root/sys"
    mount -t tmpfs -o nosuid,mode=755,size=64M dev "$root/dev"
    for node in null zero full random urandom tty; do
      touch "$root/dev/$node"
      mount --bind "/dev/$node" "$root/dev/$node"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    # Pseudo terminals of its own: /dev/ptmx opens the instance mounted beside it.
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mount -t tmpfs -o nosuid,nodev,mode=755 run "$root/run"
    mkdir -p "$root/run/lock" && chmod 1777 "$root/run/lock"
    # The tree becomes the root of this namespace. The old root is unmounted by this
    # machine'"'"'s umount (a fresh tree need not have one), run from the old root itself.
    mkdir "$root/run/.old-root"
    cd "$root"
    pivot_root . run/.old-root
    cd /
    "/run/.old-root$umount" -l /run/.old-root
    rmdir /run/.old-root
    exec env -i TERM="$term" /usr/sbin/runuser -l "$user" -c "$command"
  ' in_tree "$dir" "$user" "$command" "${TERM:-xterm}" "$(command -v umount)" "$ip"
}

# installed_in DIR: the packages installed in the tree, sorted.
installed_in() {
  chroot "$1" dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | sort
}

answers=' Vortex\nVTX\nvortex@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n'
# check_application FILE: the application the answers make, in CP437 and CR LF.
check_application() {
  local file=$1
  [ -s "$file" ] || { echo "no application at $file"; return 1; }
  local want
  for want in Vortex VTX vortex@example.org 'I draw ANSI.'; do
    grep -qF -- "$want" "$file" || { echo "$file lacks \"$want\":"; cat -A "$file" | head -40; return 1; }
  done
  grep -q $'\r$' "$file" || { echo "$file has no CR LF line ends"; return 1; }
  echo "$file: $(wc -c <"$file") bytes, $(grep -c '' "$file") lines"
}

# clone_step TREE [DIR]: the committed HEAD as the run began (its bundle, made once: a commit
# made meanwhile is not what the later steps test) cloned into the tree's home folder, as DIR
# (talven).
clone_step() {
  local tree=$1 dir=${2:-talven} home=$1/home/$user
  cp "$work/talven.bundle" "$home/talven.bundle"
  in_tree "$tree" "mkdir -p \"\$(dirname '$dir')\" && git -c advice.detachedHead=false clone -q talven.bundle '$dir' && rm talven.bundle"
  local got
  got=$(in_tree "$tree" "git -C '$dir' rev-parse HEAD")
  [ "$tested" = "$got" ] || { echo "the clone is at $got, not $tested"; return 1; }
  echo "clone of $tested in ~/$dir"
}

run_step() {
  in_tree "$build_tree" "cd talven && printf '$answers' > answers.txt && make run JOBS=$jobs < answers.txt"
  check_application "$build_tree/home/$user/talven/TALVEN.APP"
}

test_step() {
  in_tree "$build_tree" "cd talven && make test JOBS=$jobs"
}

# After all that, the set-up finds nothing left to install and says nothing.
again_step() {
  local said
  said=$(in_tree "$build_tree" 'cd talven && tools/setup.sh test')
  [ -z "$said" ] || { echo "the set-up still had something to do:"; echo "$said"; return 1; }
  echo "nothing to install"
  echo "the tree takes $(du -sh --one-file-system "$build_tree" | cut -f1)"
}

# The binary packages of a build, by name: talven, talven-window, talven-serve and their -dbgsym,
# and talven-web.
packages=(talven talven-window talven-serve talven-dbgsym talven-window-dbgsym talven-serve-dbgsym talven-web)
# check_debs DIR: each of them there once; prints their sha256, sorted by name.
check_debs() {
  local dir=$1 package found
  for package in "${packages[@]}"; do
    found=("$dir/${package}"_[0-9]*.deb)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || { echo "no single ${package}_*.deb in $dir: ${found[*]}"; return 1; }
  done
  (cd "$dir" && sha256sum talven*.deb)
}

package_step() {
  in_tree "$build_tree" "cd talven && make package JOBS=$jobs"
  local deb
  check_debs "$build_tree/home/$user/talven" | tee "$work/make-package.sha256"
  for deb in "$build_tree/home/$user/talven/"talven*_*.deb; do
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
  done
}

# install_alone PACKAGE: the package's .deb, installed by apt with what it needs, which is
# neither a build tool, nor headers, nor anything of SDL2, X11 or Wayland.
install_alone() {
  local package=$1 deb
  deb=$(cd "$build_tree/home/$user/talven" && ls "${package}"_[0-9]*.deb)
  cp "$build_tree/home/$user/talven/$deb" "$install_tree/tmp/"
  installed_in "$install_tree" >"$work/before.txt"
  in_tree "$install_tree" "cd /tmp && sudo apt-get update -q && sudo apt-get install -q -y ./$deb"
  installed_in "$install_tree" >"$work/after.txt"
  local added
  added=$(comm -13 "$work/before.txt" "$work/after.txt")
  echo "installed with it:" $added
  local wrong
  wrong=$(echo "$added" | grep -E -- '-dev$|^(gcc|g\+\+|cpp|cmake|make|clang)(-[0-9]+)?$' || true)
  [ -z "$wrong" ] || { echo "$deb pulled in build tools or headers:" $wrong; return 1; }
  wrong=$(echo "$added" | grep -Ei -- '^lib(sdl|x11|xcb|xext|xrandr|xi|xcursor|xss|xkbcommon|wayland|decor|pulse|gl|egl|drm|gbm|vulkan|asound)|^x11-|wayland' || true)
  [ -z "$wrong" ] || { echo "$deb pulled in graphical packages:" $wrong; return 1; }
}

installed_run_step() {
  local version
  in_tree "$install_tree" 'command -v talven && talven --version' | tee "$work/version.txt"
  version=$(tail -1 "$work/version.txt")
  grep -q "^talven [0-9][0-9.]*$" <<<"$version" || { echo "talven --version said: $version"; return 1; }
  # The package's own autopkgtest: the exact file.
  rm -rf "$install_tree/tmp/source" && mkdir -p "$install_tree/tmp/source/debian"
  cp -r "$build_tree/home/$user/talven/debian/tests" "$install_tree/tmp/source/debian/"
  in_tree "$install_tree" 'cd /tmp/source && AUTOPKGTEST_TMP=$HOME debian/tests/application'
  check_application "$install_tree/home/$user/TALVEN.APP"
  # The same keys, the same program: the same file as the build tree's `make run`.
  cmp "$build_tree/home/$user/talven/TALVEN.APP" "$install_tree/home/$user/TALVEN.APP"
  echo "the same as the build's"
}

# talven-serve on its own: talven purged, the board installed alone, started on the loopback
# with the inbox where its unit keeps it, and a caller (bash's /dev/tcp, with no telnet of its
# own) applies: the prompt's default, then the keys. Then its autopkgtest.
serve_step() {
  in_tree "$install_tree" 'sudo apt-get purge -q -y talven'
  install_alone talven-serve
  in_tree "$install_tree" '
    set -u
    sudo mkdir -p /var/lib/talven-serve
    sudo sh -c "talven-serve --listen 127.0.0.1:2323 --inbox /var/lib/talven-serve 2>/tmp/serve.log & echo \$! >/tmp/serve.pid"
    for i in $(seq 50); do grep -q "listening on" /tmp/serve.log && break; sleep 0.1; done
    exec 3<>/dev/tcp/127.0.0.1/2323
    cat <&3 >/tmp/received &
    for i in $(seq 100); do grep -aq "how shall the show be drawn" /tmp/received && break; sleep 0.1; done
    grep -aq "how shall the show be drawn" /tmp/received || { echo "no prompt came"; exit 1; }
    printf "\r\n" >&3
    sleep 1
    printf " Vortex\r\nVTX\r\nvortex@example.org\r\n\r\n\r\n\r\n\r\n\r\n\r\nnI draw ANSI.\r\n\r\n\r\n\r\n\r\n" >&3
    for i in $(seq 600); do sudo sh -c "ls /var/lib/talven-serve/*.app" >/dev/null 2>&1 && break; sleep 0.1; done
    sudo kill -TERM "$(cat /tmp/serve.pid)"
    cat /tmp/serve.log
    sudo talven-inbox /var/lib/talven-serve
    sudo sh -c "cmp /var/lib/talven-serve/*-c1-Vortex.app /tmp/source/debian/tests/vortex.app"
    echo "the caller applied: the same file as talven writes"
    cd /tmp/source && AUTOPKGTEST_TMP=$(mktemp -d) debian/tests/inbox'
}

# The page installed beside the board: the board serves it by default (its autopkgtest).
web_step() {
  install_alone talven-web
  in_tree "$install_tree" 'cd /tmp/source && AUTOPKGTEST_TMP=$(mktemp -d) debian/tests/page'
}

# Purging the board removes what it installed, never the applications in its inbox.
purge_step() {
  local before after
  before=$(ls "$install_tree/var/lib/talven-serve")
  in_tree "$install_tree" 'sudo apt-get purge -q -y talven-serve'
  [ ! -e "$install_tree/usr/bin/talven-serve" ] || { echo "talven-serve is still there"; return 1; }
  after=$(ls "$install_tree/var/lib/talven-serve")
  [ -n "$before" ] && [ "$before" = "$after" ] || { echo "the inbox held \"$before\", now \"$after\""; return 1; }
  echo "the inbox is as it was: $after"
}

build_dep_step() {
  in_tree "$package_tree" 'cd talven && sudo apt-get update -q && sudo env DEBIAN_FRONTEND=noninteractive apt-get build-dep -q -y ./'
  echo "packages in the tree: $(installed_in "$package_tree" | wc -l)"
}

# dpkg_build DIR [nocheck]: dpkg-buildpackage of the binary packages in ~/DIR, as root, offline.
dpkg_build() {
  local dir=$1 options="parallel=$jobs" profiles=
  [ "${2:-}" = nocheck ] && { options="nocheck $options"; profiles=-Pnocheck; }
  in_tree "$package_tree" "cd '$dir' && sudo env DEB_BUILD_OPTIONS='$options' dpkg-buildpackage -us -uc -b $profiles" offline
}

# Every test ran and passed: CTest's summary, with no test left out.
package_build_step() {
  dpkg_build talven | tee "$work/package-build.log"
  grep -qE '^100% tests passed, 0 tests failed out of [0-9]+' "$work/package-build.log" ||
    { echo "the tests did not all pass"; return 1; }
  ! grep -q 'The following tests did not run' "$work/package-build.log" ||
    { echo "some tests did not run"; return 1; }
  grep -E '^100% tests passed' "$work/package-build.log"
  check_debs "$package_tree/home/$user" | tee "$work/package-build.sha256"
}

# The same commit built again, in another folder and later: the same packages, byte for byte,
# and those of `make package` in the first tree too.
again_build_step() {
  clone_step "$package_tree" elsewhere/deeper/talven
  dpkg_build elsewhere/deeper/talven nocheck
  check_debs "$package_tree/home/$user/elsewhere/deeper" | tee "$work/again.sha256"
  diff "$work/package-build.sha256" "$work/again.sha256" || { echo "the second build differs"; return 1; }
  diff "$work/package-build.sha256" "$work/make-package.sha256" || { echo "make package's differ"; return 1; }
  echo "the three builds' packages are identical"
}

echo "fresh: $release ($dist), work folder $work, $(wc -l <"$sources") apt sources from this machine"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "fresh: the checkout has uncommitted changes; what is tested is HEAD, $(git -C "$repo" rev-parse --short HEAD)"
tested=$(git -C "$repo" rev-parse HEAD)
git -C "$repo" bundle create -q "$work/talven.bundle" HEAD || fail "the checkout's HEAD cannot be bundled"
free_gb=$(df -P --block-size=1G "$work" | awk 'NR == 2 { print $4 }')
[ "$free_gb" -ge 12 ] || fail "$free_gb GB free in $work; the trees need some 7 GB (FRESH_DIR=... for another place)"
step "a fresh $release (mmdebstrap)" make_tree "$build_tree" git,make,sudo,ca-certificates
step "git clone of HEAD" clone_step "$build_tree"
step "make run < answers.txt" run_step
step "make test" test_step
step "the set-up again installs nothing" again_step
step "make package" package_step
step "another fresh $release (mmdebstrap)" make_tree "$install_tree" sudo,ca-certificates
step "apt install ./talven_*.deb alone" install_alone talven
step "talven --version, talven < answers.txt" installed_run_step
step "talven-serve alone, a caller applies" serve_step
step "talven-web, the board serves the page" web_step
step "apt purge talven-serve keeps the inbox" purge_step
step "a third fresh $release (mmdebstrap)" make_tree "$package_tree" git,sudo,ca-certificates
step "git clone of HEAD" clone_step "$package_tree"
step "apt-get build-dep ./" build_dep_step
step "dpkg-buildpackage, offline, every test" package_build_step
step "a second build elsewhere, the same .debs" again_build_step
echo "fresh: every step passed"
exit
}
