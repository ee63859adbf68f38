#!/usr/bin/env bash
# The credential store against a real Secret Service: gnome-keyring in a private
# D-Bus session (scripts/with-keyring.sh). Uses the tests of the native build.
set -euo pipefail
cd "$(dirname "$0")/../.."
TELVANE_KEYRING_TESTS=1 bash scripts/with-keyring.sh build/telvane_tests --gtest_filter='*SecretService*'
