#!/usr/bin/env bash
# Installs the Debian packages that one kind of build needs, and only those not installed yet:
#
#   tools/setup.sh run       build and run talven: a C++ compiler, CMake and make
#   tools/setup.sh window    and talven-window and the pictures: SDL2, libpng, giflib (and pkg-config)
#   tools/setup.sh package   and what `make package` uses: libtelnet and libmicrohttpd
#                            (talven-serve), emscripten and Node.js (talven-web's page),
#                            debhelper, bash-completion's dh_bash-completion, build-essential
#   tools/setup.sh bench     the window build, libtelnet, and Google Benchmark, libvterm, libXtst,
#                            Xvfb, ncurses and its terminfo entries
#   tools/setup.sh web       the web page's build: emscripten and Node.js
#   tools/setup.sh test      everything `make test` needs: all of the above, GoogleTest, clang
#                            with its fuzzer and sanitizer runtimes, man-db, desktop-file-utils,
#                            systemd-analyze (systemd), ansilove, setfacl (acl), the web
#                            build, Chromium and lintian
#   tools/setup.sh fresh     what `make test-fresh` uses to make its fresh Debian trees: mmdebstrap
#   tools/setup.sh cross     what `make test-cross` uses to make its tree: mmdebstrap (the cross
#                            compilers, the target's libraries and qemu-user go into the tree)
#   tools/setup.sh list SET  prints the packages of SET, one a line (alternatives as "a|b")
#
# The packages are named in one place, debian/control's Build-Depends, in groups that each start
# with a "# [GROUP]" comment line; a set takes the groups below, and the compiler and make (which
# a package build has from build-essential). The Makefile calls this before every build, so a
# fresh Debian 12 needs nothing but make. It asks dpkg-query which packages are installed (or
# provided by an installed one, as debhelper provides debhelper-compat); when all are, it says
# nothing and changes nothing. Otherwise it prints the one apt-get line it runs (as root, or
# through sudo), after an update of the package lists; while another apt or dpkg holds their
# lock, it says so and waits. When it cannot run it, it stops with the command for root to run.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
control=$top/debian/control

# The groups of debian/control each set takes, and what a set needs besides.
groups_of() {
  case "$1" in
    run) echo run ;;
    window) echo run window ;;
    package) echo run window serve web package ;;
    bench) echo run window serve drive bench ;;
    web) echo run web ;;
    test) echo run window serve package drive check web bench clang lint ;;
    fresh | cross) echo fresh ;;
    *) return 1 ;;
  esac
}
besides() {
  case "$1" in
    fresh | cross) ;;
    # dpkg-buildpackage wants build-essential itself, not only a compiler.
    package) echo g++ make build-essential ;;
    test) echo g++ make build-essential ;;
    *) echo g++ make ;;
  esac
}

usage() {
  echo "usage: tools/setup.sh run|window|package|bench|web|test|fresh|cross, or tools/setup.sh list SET" >&2
  exit 2
}

# The packages of the groups named, in debian/control's order: the names in the Build-Depends
# field of its first paragraph, without versions or build profiles; alternatives as "a|b".
packages_in_groups() {
  [ -r "$control" ] || { echo "setup: $control is missing" >&2; exit 1; }
  awk -v wanted=" $* " '
    /^Build-Depends:/ { field = 1; next }  # its value starts on the next line
    field && /^[^ \t#]/ && !/^Build-Depends:/ { exit }
    !field { next }
    /^#/ {
      if (match($0, /^# \[[a-z-]+\]/)) group = substr($0, 4, RLENGTH - 4)
      next
    }
    {
      n = split($0, entries, ",")
      for (i = 1; i <= n; i++) {
        if (index(wanted, " " group " ") == 0) continue
        # Alternatives ("a | b", where the releases name a package differently) come out as
        # one line, "a|b".
        m = split(entries[i], choices, "|")
        line = ""
        for (j = 1; j <= m; j++) {
          choice = choices[j]
          sub(/^[ \t]+/, "", choice)
          split(choice, words, /[ \t(<\[]/)
          if (words[1] != "") line = line (line == "" ? "" : "|") words[1]
        }
        if (line != "") print line
      }
    }
    /^$/ { exit }
  ' "$control"
}

# The packages of a set, one a line, each once.
packages_of() {
  local groups
  groups=$(groups_of "$1") || usage
  { besides "$1" | tr ' ' '\n'; packages_in_groups $groups; } | awk 'NF && !seen[$0]++'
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

# What is installed: every installed package's name, and the names it provides.
installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}, ${Provides}\n' 2>/dev/null |
  awk '$1 == "installed" { sub(/^installed /, ""); gsub(/\([^)]*\)/, ""); gsub(/[ \t]/, "")
                           n = split($0, names, ","); for (i = 1; i <= n; i++) if (names[i] != "") print names[i] }' |
  sort -u)
# Of alternatives, any one installed will do; else the first that this release's package lists
# have (a package with a candidate version to install), or the first of all when none has one
# (as before an update of the lists), for apt to tell what is wrong with it.
missing=()
for entry in $wanted; do
  IFS='|' read -r -a choices <<<"$entry"
  found=false
  for package in "${choices[@]}"; do
    grep -qxF -- "$package" <<<"$installed" && { found=true; break; }
  done
  $found && continue
  pick=${choices[0]}
  if [ ${#choices[@]} -gt 1 ]; then
    for package in "${choices[@]}"; do
      candidate=$(apt-cache policy -- "$package" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
      if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then pick=$package; break; fi
    done
  fi
  missing+=("$pick")
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
[ -t 0 ] || install=(env DEBIAN_FRONTEND=noninteractive "${install[@]}")

# apt COMMAND...: runs an apt command; while another apt or dpkg holds the lock it needs (an
# unattended upgrade, a second set-up), it waits for it, up to an hour, saying so once.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt() {
  local waited=0
  while :; do
    local status=0
    if [ -t 0 ]; then "$@" 2>"$errors" || status=$?; else "$@" 2>"$errors" </dev/null || status=$?; fi
    [ $status -eq 0 ] && { cat "$errors" >&2; return 0; }
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$errors" ||
       [ $waited -ge 3600 ]; then
      cat "$errors" >&2
      return 1
    fi
    [ $waited -gt 0 ] || echo "setup: another apt or dpkg is running; waiting for it to finish"
    sleep 5
    waited=$((waited + 5))
  done
}
echo "${sudo[*]:+${sudo[*]} }${install[*]}"
if ! apt "${sudo[@]}" apt-get update -qq || ! apt "${sudo[@]}" "${install[@]}"; then
  echo "setup: the packages could not be installed; run as root:  $for_root" >&2
  exit 1
fi
