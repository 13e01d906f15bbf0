#!/usr/bin/env bash
# Starts Debian's Chromium with one --disable-features switch holding every feature named in any of
# them: Chromium keeps only the last switch of a name, and Playwright passes a list of its own
# before the harness's list.
set -euo pipefail
args=()
features=()
for arg in "$@"; do
  case $arg in
    --disable-features=*) features+=("${arg#--disable-features=}") ;;
    *) args+=("$arg") ;;
  esac
done
if [ ${#features[@]} -gt 0 ]; then
  joined=$(IFS=,; printf '%s' "${features[*]}")
  args+=("--disable-features=$joined")
fi
exec /usr/bin/chromium "${args[@]}"
