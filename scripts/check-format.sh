#!/usr/bin/env bash
# Fails, naming them, when clang-format (.clang-format) would change any C++ file of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."

unformatted=()
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(git ls-files -z -- '*.cpp' '*.hpp')

if [ ${#unformatted[@]} -ne 0 ]; then
  echo "not formatted as .clang-format says (clang-format -i FILE...):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
