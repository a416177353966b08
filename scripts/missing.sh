# Sourced by the scripts: a part whose tool is missing is skipped on a developer's machine, but in
# CI (CI=true) the run fails, so that a machine set up short cannot pass for a whole run.
#   missing WHAT PART
missing() {
  if [ "${CI:-}" = true ]; then
    echo "$1 not found: $2 cannot be made, and CI needs it" >&2
    exit 1
  fi
  echo "$1 not found: $2 skipped" >&2
}
