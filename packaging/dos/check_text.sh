#!/usr/bin/env bash
# Checks the DOS kit's text files as a DOS screen and editor take them: printable ASCII only,
# every line ended by CR LF, at most 79 columns, no Ctrl-Z at the end. With --readme also
# plain text: no Markdown markup (# headings, |, backticks, **) and no build instructions, for
# the files named after it.
#   check_text.sh [FILE...] [--readme FILE...]
set -uo pipefail
export LC_ALL=C
readme=0
failed=0

# fault FILE WHAT GREP-ARGUMENTS...: reports the lines of FILE that grep finds, if any.
fault() {
  local file=$1 what=$2
  shift 2
  local found
  found=$(grep -n -a "$@" "$file" | head -5)
  if [[ -n $found ]]; then
    echo "$(basename "$file"): $what:" >&2
    printf '%s\n' "$found" | cut -c1-100 | sed 's/^/  /' >&2
    failed=1
  fi
}

for file in "$@"; do
  if [[ $file == --readme ]]; then
    readme=1
    continue
  fi
  if [[ ! -s $file ]]; then
    echo "$(basename "$file"): missing or empty" >&2
    failed=1
    continue
  fi
  if [[ $(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n') != 0d0a ]]; then
    echo "$(basename "$file"): does not end in CR LF" >&2
    failed=1
  fi
  fault "$file" "bytes other than printable ASCII and CR LF" -P '[^\x20-\x7E\r]'
  fault "$file" "a CR inside a line" -P '\r.'
  fault "$file" "lines without CR LF" -P '(?<!\r)$'
  fault "$file" "lines longer than 79 columns" -P '^[^\r]{80,}'
  if ((readme)); then
    fault "$file" "Markdown headings" -P '^#'
    fault "$file" "Markdown markup (|, backticks, **)" -P '[|`]|\*\*'
    fault "$file" "build instructions (they belong in README.md)" -i -P 'cmake|preset|apt-get|g\+\+'
  fi
done
exit "$failed"
