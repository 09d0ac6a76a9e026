#!/usr/bin/env bash
# Installs the Debian packages that one kind of build needs, and only those not installed yet:
#
#   tools/setup.sh run       build and run talven: a C++ compiler, CMake and make
#   tools/setup.sh window    and talven-window and the pictures: SDL2, libpng, giflib (and pkg-config)
#   tools/setup.sh package   and what `make package` uses: dpkg-shlibdeps, libtelnet (talven-serve)
#   tools/setup.sh bench     the window build and Google Benchmark, libvterm, libXtst, Xvfb,
#                            ncurses, libtelnet (talven-serve)
#   tools/setup.sh web       the web page's build: emscripten and Node.js
#   tools/setup.sh test      everything `make test` needs: all of the above, GoogleTest, clang
#                            with its fuzzer and sanitizer runtimes, man-db, desktop-file-utils,
#                            systemd-analyze (systemd), ansilove, the web build, Chromium and
#                            npm, and the browser tests' npm packages
#   tools/setup.sh fresh     what `make test-fresh` uses to make its fresh Debian trees: mmdebstrap
#   tools/setup.sh cross     what `make test-cross` uses to make its tree: mmdebstrap (the cross
#                            compilers, the target's libraries and qemu-user go into the tree)
#   tools/setup.sh list SET  prints the packages of SET, one a line
#
# The Makefile calls it before every build, so a fresh Debian 12 needs nothing but make. It asks
# dpkg-query which packages are installed; when all are, it says nothing and changes nothing.
# Otherwise it prints the one apt-get line it runs (as root, or through sudo), after an update
# of the package lists. When it cannot run it, it stops with the command for root to run.
set -euo pipefail

RUN_PACKAGES="g++ cmake make"
WINDOW_PACKAGES="$RUN_PACKAGES pkg-config libsdl2-dev libpng-dev libgif-dev"
PACKAGE_PACKAGES="$WINDOW_PACKAGES dpkg-dev file libtelnet-dev"
BENCH_PACKAGES="$WINDOW_PACKAGES libbenchmark-dev libvterm-dev libxtst-dev xvfb libncurses-dev ncurses-term libtelnet-dev"
WEB_PACKAGES="$RUN_PACKAGES emscripten nodejs"
TEST_PACKAGES="$PACKAGE_PACKAGES $BENCH_PACKAGES libgtest-dev libgmock-dev clang libclang-rt-14-dev
  man-db desktop-file-utils systemd ansilove $WEB_PACKAGES chromium npm"
FRESH_PACKAGES="mmdebstrap"
CROSS_PACKAGES="mmdebstrap"

usage() {
  echo "usage: tools/setup.sh run|window|package|bench|web|test|fresh|cross, or tools/setup.sh list SET" >&2
  exit 2
}

# The packages of a set, one a line, each once.
packages_of() {
  local list
  case "$1" in
    run) list=$RUN_PACKAGES ;;
    window) list=$WINDOW_PACKAGES ;;
    package) list=$PACKAGE_PACKAGES ;;
    bench) list=$BENCH_PACKAGES ;;
    web) list=$WEB_PACKAGES ;;
    test) list=$TEST_PACKAGES ;;
    fresh) list=$FRESH_PACKAGES ;;
    cross) list=$CROSS_PACKAGES ;;
    *) usage ;;
  esac
  echo $list | tr ' ' '\n' | awk '!seen[$0]++'
}

if [ "${1:-}" = list ] && [ $# -eq 2 ]; then
  packages_of "$2"
  exit 0
fi
[ $# -eq 1 ] || usage
packages_of "$1" >/dev/null  # a wrong set name stops here, not in the command substitution
wanted=$(packages_of "$1")

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "setup: this is not a Debian system; install these or their like yourself:" $wanted >&2
  exit 0
fi

missing=()
for package in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  # A Node.js from elsewhere brings its own npm, which Debian's would conflict with.
  [ "$package" = npm ] && command -v npm >/dev/null && continue
  [ "$status" = installed ] || missing+=("$package")
done

# The browser tests' npm packages, as the committed lock file has them.
npm_packages() {
  local dir installed
  [ "$1" = test ] || return 0
  dir=$(cd "$(dirname "$0")/../tests/web" && pwd)
  # Installed already, and the version the lock file asks for.
  installed=$(node -p "require('$dir/node_modules/playwright-core/package.json').version" 2>/dev/null || true)
  [ -n "$installed" ] && [ "$installed" = \
    "$(node -p "require('$dir/package-lock.json').packages['node_modules/playwright-core'].version")" ] && return 0
  echo "npm ci (tests/web)"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}
[ ${#missing[@]} -eq 0 ] && { npm_packages "$1"; exit 0; }

install=(apt-get install -q -y --no-install-recommends "${missing[@]}")
for_root="apt-get update && ${install[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "setup: these packages are missing: ${missing[*]}" >&2
  echo "setup: run as root:  $for_root" >&2
  exit 1
fi

# Without a terminal nobody can answer a question, and what standard input holds is for the
# show (`make run < answers.txt`), not for apt or debconf to read. sudo clears the environment,
# so the frontend goes on the command itself.
apt() { if [ -t 0 ]; then "$@"; else "$@" </dev/null; fi; }
[ -t 0 ] || install=(env DEBIAN_FRONTEND=noninteractive "${install[@]}")
echo "${sudo[*]:+${sudo[*]} }${install[*]}"
if ! apt "${sudo[@]}" apt-get update -qq || ! apt "${sudo[@]}" "${install[@]}"; then
  echo "setup: the packages could not be installed; run as root:  $for_root" >&2
  exit 1
fi
npm_packages "$1"
