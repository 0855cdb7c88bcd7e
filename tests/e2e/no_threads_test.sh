#!/usr/bin/env bash
# A run of WEFT is one thread from start to end: no program the build makes
# may call for another.  Fails on every dynamic symbol a program takes from
# the libraries that starts a thread (pthread_create, thrd_create, clone and
# its kin, or anything of std::thread), naming the program and the symbol.
# Usage: no_threads_test.sh <program>...
set -euo pipefail
status=0
for program in "$@"; do
  [ -x "$program" ] || { echo "FAIL: $program is not a program"; exit 1; }
  symbols="$(nm -D --undefined-only "$program")" || { echo "FAIL: nm $program"; exit 1; }
  found="$(awk '{ print $NF }' <<< "$symbols" | sed 's/@.*//' |
           grep -E '^(pthread_create|thrd_create|clone.*|_ZNSt6thread.*)$' || true)"
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$program") starts threads through:"
    sed 's/^/  /' <<< "$found"
    status=1
  fi
done
exit $status
