#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages; Open Babel
# reads the Molden files in the tests). Safe to run again: does nothing when
# everything is present.
set -euo pipefail
pkgs=(g++ cmake ninja-build ccache python3 mpich libmpich-dev libgtest-dev libgmock-dev libblas-dev liblapack-dev openbabel)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
