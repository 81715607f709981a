#!/usr/bin/env bash
# lintian on the built Debian package: no error and no warning (the package's own overrides, each
# with its reason, are in packaging/lintian-overrides). Prints lintian's whole report, overrides
# and informational tags included, and the package's size.
#   CheckLintian.sh PACKAGE.deb
set -euo pipefail
deb=$1
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
report=$(lintian --info --show-overrides -I "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "$report"
if grep -qE '^[EW]: ' <<<"$report"; then
  echo "FAILED: lintian reports errors or warnings"
  exit 1
fi
