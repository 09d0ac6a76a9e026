#!/usr/bin/env bash
# The bash completions of the four programs (dist/completions/), as bash calls them: what a Tab
# after the words so far offers. Run as
#   check_completions.sh COMPLETIONS_DIR SCRATCH_DIR
set -euo pipefail
completions=$1 work=$2
rm -rf "$work" && mkdir -p "$work/inbox" "$work/other/inbox"
: >"$work/inbox/20261224-120000-c1-Vortex.app"
: >"$work/inbox/20261224-130000-c2-Zed.app"
: >"$work/other/inbox/20261225-090000-c1-Ann.app"
: >"$work/inbox/.caller-1-1"
cd "$work"
failures=0

# offers "WORDS ON THE LINE" "WANTED": the line's last word is the one completed.
offers() {
  local line=$1 wanted=$2 program function
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  program=${COMP_WORDS[0]}
  # shellcheck disable=SC1090
  source "$completions/$program"
  function=$(complete -p "$program" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  COMPREPLY=()
  # As bash calls it: its status is no failure (compgen says 1 when nothing matches).
  "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" || true
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$wanted" ]; then
    echo "\"$line<Tab>\" offers \"$got\", not \"$wanted\""
    failures=$((failures + 1))
  fi
}

offers "talven --" "--cp437 --help --inbox --version"
offers "talven --c" "--cp437"
offers "talven-window --" "--help --version"
offers "talven-window --c" ""
offers "talven --inbox ot" "other"
offers "talven-serve --m" "--max-callers"
offers "talven-serve --no" "--no-prompt --notify"
offers "talven-serve --listen 127" "127.0.0.1:2323"
offers "talven-serve --inbox ot" "other"
offers "talven-serve --max-callers " ""
offers "talven-serve --h" "--help --http"
offers "talven-serve --site ot" "other"
offers "talven-serve --trusted-proxy " ""
offers "talven-inbox --" "--archive --help --json --show --version"
offers "talven-inbox --show " "20261224-120000-c1-Vortex.app 20261224-130000-c2-Zed.app"
offers "talven-inbox --show 20261224-12" "20261224-120000-c1-Vortex.app"
offers "talven-inbox other/inbox --show " "20261225-090000-c1-Ann.app"
offers "talven-inbox other/inbox --archive " "20261225-090000-c1-Ann.app"
offers "talven-inbox ot" "other"

[ $failures -eq 0 ] || exit 1
echo "the completions offer what each program takes"
