#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and nothing
# when they are all there already. Run as root (or with sudo available).
set -euo pipefail

packages=(g++ cmake make pkg-config libelf-dev libgtest-dev binutils mandoc "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
