#!/bin/sh
# Run by ctest before and after the tests (CTestCustom.cmake, written by
# tests/CMakeLists.txt). Tests that skip themselves write their reason into
# DIR, one file each; after the run this prints how many were skipped and
# why, so that a run that passes with tests skipped says so at its end.
#
# usage: skip_summary.sh DIR clear    (before the tests: empties DIR)
#        skip_summary.sh DIR          (after them: the summary, if any)
dir=$1
if [ "${2:-}" = clear ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  exit 0
fi
count=$(find "$dir" -type f 2>/dev/null | wc -l)
[ "$count" -gt 0 ] || exit 0
echo
echo "$count test(s) skipped:"
find "$dir" -type f -exec cat {} + | sort | uniq -c |
  sed 's/^ *\([0-9]*\) /  \1 because /'
exit 0
