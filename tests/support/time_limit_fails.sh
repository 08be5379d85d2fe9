#!/bin/sh
# time_limit_fails.sh PROBE: a test that blocks its main thread ends, with a failure that
# names it, at the program's own time limit, long before ctest's timeout would kill it.
probe=$1
output=$(WEBAPP_TEST_TIME_LIMIT=1 "$probe" 2>&1)
code=$?
if [ "$code" -eq 0 ]; then
  echo "FAIL: the blocked test passed:"
  printf '%s\n' "$output"
  exit 1
fi
expected="Blocked.SleepsPastItsLimit did not end within its time limit of 1 s"
case $output in
  *"$expected"*) echo "ended with status $code: $expected" ;;
  *)
    echo "FAIL: status $code without the time limit's message:"
    printf '%s\n' "$output"
    exit 1
    ;;
esac
