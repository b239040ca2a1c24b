#!/usr/bin/env bash
# Set-up's check of a package's state, against the states dpkg reports: a
# package whose triggers are still to run (while another package is being
# configured) is installed; one half set up or removed is not.
set -euo pipefail

SETUP=${1:?usage: setup_package_states_test.sh path/to/scripts/setup}

eval "$(sed -n '/^package_installed() {/,/^}/p' "$SETUP")"

# dpkg-query as it answers for a package in the state in $STATE (one line
# per architecture); it fails for a package it does not know.
dpkg-query() {
  [ -n "$STATE" ] || return 1
  printf '%b' "$STATE"
}

failures=0
check() {
  local expected=$1 state=$2 answer=not
  if STATE=$state package_installed some-package; then
    answer=installed
  fi
  if [ "$answer" != "$expected" ]; then
    echo "State '$state': $answer, expected $expected"
    failures=$((failures + 1))
  fi
}

check installed 'ok installed\n'
check installed 'ok triggers-pending\n'
check installed 'ok triggers-awaited\n'
check installed 'ok config-files\nok installed\n'
check not 'ok half-configured\n'
check not 'ok unpacked\n'
check not 'ok config-files\n'
check not 'reinstreq half-installed\n'
check not 'ok not-installed\n'
check not ''

[ "$failures" -eq 0 ] && echo "Every package state reads as dpkg means it."
exit "$failures"
