#!/usr/bin/env bash
# Every Debian package that scripts/setup asks for must show as installed once
# set-up has run: a name that never does (a virtual package, a typo) makes
# every later run update the package lists and install again.
set -euo pipefail

SETUP=${1:?usage: setup_packages_test.sh path/to/scripts/setup}

# The list and the check that set-up itself uses.
eval "$(sed -n '/^DEBIAN_PACKAGES=(/,/^)/p' "$SETUP")"
eval "$(sed -n '/^package_installed() {/,/^}/p' "$SETUP")"

missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
  if ! package_installed "$package"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Not installed after set-up: ${missing[*]}"
  exit 1
fi
echo "All ${#DEBIAN_PACKAGES[@]} packages of scripts/setup are installed."
