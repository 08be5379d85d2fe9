#!/bin/sh
# rows_named.sh CTEST BUILD_DIR: every registered test's name is words a reader can use. A row
# of a parameterised table without a name printer shows up as "16-byte object <F3-FF …>",
# bytes that often hold an address and so change from one build to the next.
ctest=$1
build=$2
names=$("$ctest" --test-dir "$build" -N) || exit 1
count=$(printf '%s\n' "$names" | grep -c '^ *Test *#')
if [ "$count" -eq 0 ]; then
  echo "FAIL: no tests listed in $build"
  exit 1
fi
unnamed=$(printf '%s\n' "$names" | grep -E '^ *Test *#.*-byte object <')
if [ -n "$unnamed" ]; then
  echo "FAIL: tests whose parameters print as bytes (give their row type a PrintTo and the"
  echo "table a name generator):"
  printf '%s\n' "$unnamed"
  exit 1
fi
echo "$count tests, every one named in words"
