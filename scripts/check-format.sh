#!/bin/sh
# Fails (exit 1) naming each C and C++ file of the tree that clang-format, with
# the tree's .clang-format, would change; with --fix, formats them instead.
# Generated records (fonts, pictures) keep their generators' layout and are
# left out, as is whatever git does not track.
set -e
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format}
files=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
        grep -v -e '^firmware/gdi/fonts/' -e '^firmware/gdi/pictures/')
if [ "$1" = "--fix" ]; then
  echo "$files" | xargs "$FORMAT" -i --style=file
  exit 0
fi
bad=0
for f in $files; do
  if ! "$FORMAT" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
[ "$bad" = 0 ] || echo "run scripts/check-format.sh --fix (or git clang-format for a change)"
exit "$bad"
