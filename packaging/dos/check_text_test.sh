#!/usr/bin/env bash
# The DOS text check against one small file per rule it enforces: each breach must fail it,
# the clean file (and a line of exactly 79 columns) must pass.
#   check_text_test.sh CHECK_TEXT.SH
set -uo pipefail
check=$(realpath -- "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
line79=$(printf '%079d' 0)

# expected status, how the file is checked (plain or readme), case name, content (printf format)
cases=(
  "0 plain clean          ECHO ON\r\nREM two lines\r\n"
  "0 readme clean-readme  TITLE\r\n-----\r\n\r\n  PATCHER A B 8 C D easy\r\n"
  "0 readme 79-columns    ${line79}\r\n"
  "1 plain 80-columns     ${line79}x\r\n"
  "1 plain lf-alone       one\r\ntwo\n"
  "1 plain no-line-end    one\r\ntwo"
  "1 plain cr-inside      one\rtwo\r\n"
  "1 plain tab            one\ttwo\r\n"
  "1 plain latin-1        caf\351\r\n"
  "1 plain ctrl-z-end     one\r\n\032"
  "1 plain empty          "
  "1 readme heading       # Title\r\n"
  "1 readme table-bar     a | b\r\n"
  "1 readme backticks     run \140patcher\140\r\n"
  "1 readme bold          **note**\r\n"
  "1 readme build         cmake --build .\r\n"
  "0 plain markup-allowed a | b **c**\r\n"
)
failed=0
for row in "${cases[@]}"; do
  read -r want kind name content <<<"$row"
  # shellcheck disable=SC2059 # the content is a printf format on purpose
  printf -- "${content:-}" >"$scratch/$name"
  if [[ $kind == readme ]]; then set -- --readme "$scratch/$name"; else set -- "$scratch/$name"; fi
  "$check" "$@" 2>"$scratch/err"
  got=$?
  if [[ $got -ne $want ]]; then
    echo "case $name: status $got, expected $want" >&2
    cat "$scratch/err" >&2
    failed=1
  fi
done
# Files before --readme keep to the plain rules; those after it get the readme rules too.
printf 'a | b\r\n' >"$scratch/bar"
"$check" "$scratch/bar" 2>/dev/null || { echo "case order: a | failed a plain file" >&2; failed=1; }
if "$check" "$scratch/bar" --readme "$scratch/bar" 2>/dev/null; then
  echo "case order: a | passed a readme" >&2
  failed=1
fi
exit "$failed"
