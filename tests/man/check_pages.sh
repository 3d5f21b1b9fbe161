#!/usr/bin/env bash
# Checks the manual pages and the install rules.
#   check_pages.sh pages   SOURCE_DIR BUILD_DIR PROGRAM...
#     every program has programs/<name>/<name>.1; groff renders it without a single warning;
#     its NAME line starts with the program's name; and every command line of the program's
#     usage text ("To compress: ...") appears in the rendered page as the program prints it
#     (quern: the "Usage: " line of its --help).
#   check_pages.sh install SOURCE_DIR BUILD_DIR CMAKE PROGRAM...
#     cmake --install into a fresh prefix puts every program into bin/ and its page into
#     share/man/man1/.
set -u

mode=$1 source=$2 build=$3
shift 3
failures=0
problem() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

check_pages() {
  if ! command -v groff >/dev/null; then
    echo "FAIL: groff is not installed (package groff-base)" >&2
    exit 1
  fi
  local prog page warnings text usage line
  for prog in "$@"; do
    page=$source/programs/$prog/$prog.1
    if [ ! -f "$page" ]; then
      problem "$prog has no manual page $page"
      continue
    fi
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || problem "$prog.1 gives groff warnings:"$'\n'"$warnings"
    if ! awk -v p="$prog" '
        /^\.SH +"?NAME"?/ { name = 1; next }
        name && /^[^.]/ { found = index($0, p " \\- ") == 1; exit }
        END { exit !found }' "$page"; then
      problem "$prog.1: the NAME section does not begin with \"$prog \\- \""
    fi
    # Plain text of the page, without bold or underline overstrikes.
    text=$(GROFF_NO_SGR=1 groff -man -Tascii -P-bou "$page" 2>/dev/null)
    if [ "$prog" = quern ]; then
      usage=$("$build/$prog" --help 2>/dev/null)
      lines=$(sed -n 's/^Usage: //p' <<<"$usage")
    else
      usage=$("$build/$prog" 2>/dev/null)
      # The command lines ("To compress:   ...") may follow padded text on the same line.
      lines=$(sed -nE 's/^.*(To [a-z]+ *[a-z]*: )/\1/p' <<<"$usage" | sed 's/ *$//')
    fi
    [ -n "$usage" ] || problem "$prog printed no usage text (is it built?)"
    text=$(sed 's/^ *//; s/ *$//' <<<"$text")
    while IFS= read -r line; do
      grep -qxF -- "$line" <<<"$text" || problem "$prog.1 does not show the usage line \"$line\""
    done <<<"$lines"
  done
}

check_install() {
  local cmake=$1
  shift
  local prog
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  if ! "$cmake" --install "$build" --prefix "$prefix" >/dev/null; then
    echo "FAIL: cmake --install $build --prefix $prefix failed" >&2
    exit 1
  fi
  for prog in "$@"; do
    [ -x "$prefix/bin/$prog" ] || problem "$prog was not installed into bin/"
    [ -f "$prefix/share/man/man1/$prog.1" ] ||
      problem "$prog.1 was not installed into share/man/man1/"
  done
  [ ! -x "$prefix/bin/quern" ] || [ -f "$prefix/share/bash-completion/completions/quern" ] ||
    problem "quern's bash completion was not installed into share/bash-completion/completions/"
}

case $mode in
  pages) check_pages "$@" ;;
  install) check_install "$@" ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "all $mode checks passed"
