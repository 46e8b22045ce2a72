#!/usr/bin/env bash
# Runs the example host and compares its standard output with what it is expected to
# print: the engine itself must add nothing there.
set -euo pipefail
host="$1"
expected="$2"
out=$("$host")
if [ "$out" != "$(cat "$expected")" ]; then
  echo "unexpected standard output of $host:"
  diff <(printf '%s\n' "$out") "$expected" || true
  exit 1
fi
echo "host ok: $host"
