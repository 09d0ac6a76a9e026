#!/usr/bin/env bash
# Builds the Debian packages of this tree with dpkg-buildpackage: the source package and the
# binary packages, in a copy of the tree, so that nothing of the build lands in the checkout
# or beside it (dpkg-buildpackage writes its results next to the tree it builds).
#
#   tools/package.sh OUT [JOBS]
#
# OUT/talven/ is the copy (the files git knows of, committed or not, and no ignored ones; in a
# tree without git every file but the build folders); the packages, .dsc, .changes and
# .buildinfo files go to OUT. The tests are not run (nocheck) unless DEB_BUILD_OPTIONS is given
# without it (DEB_BUILD_OPTIONS= runs them). SOURCE_DATE_EPOCH comes from debian/changelog, so
# two builds of the same tree give the same packages.
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: tools/package.sh OUT [JOBS]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
copy=$out/talven

rm -rf "$copy"
find "$out" -maxdepth 1 -type f \( -name 'talven*.deb' -o -name 'talven_*.dsc' -o -name 'talven_*.tar.*' \
  -o -name 'talven_*.changes' -o -name 'talven_*.buildinfo' \) -delete
mkdir -p "$copy"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files deleted but not yet committed are not there to copy.
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
     xargs -0 -r sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh |
     xargs -0 -r cp -a --parents -t "$copy")
else
  (cd "$top" && tar -cf - --exclude=./build --exclude='./build-*' --exclude=./tests/web/node_modules \
     --exclude=./obj-\* --exclude=./TALVEN.APP --exclude='./talven*.deb' .) | tar -xf - -C "$copy"
fi

options=${DEB_BUILD_OPTIONS-nocheck}
[[ " $options " == *" parallel="* ]] || options="$options parallel=$jobs"
profiles=()
[[ " $options " == *" nocheck "* ]] && profiles=(-Pnocheck)
cd "$copy"
echo "dpkg-buildpackage in $copy"
DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc "${profiles[@]}" \
  >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; echo "package: the build failed; its log is $out/build.log" >&2; exit 1; }
ls "$out"/*.deb
