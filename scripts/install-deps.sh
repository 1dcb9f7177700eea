#!/usr/bin/env bash
# Installs the Debian packages a target needs, only when something is missing.
#   scripts/install-deps.sh [base|windows|bench|check]...
set -euo pipefail

base=(cmake make g++ pkg-config emacs-nox libmpv-dev googletest libgtest-dev
      ffmpeg libtiff-tools python3-pil)
windows=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth)
bench=(libbenchmark-dev)
check=(valgrind)

want=()
for group in "${@:-base}"; do
  case "$group" in
    base) want+=("${base[@]}") ;;
    windows) want+=("${windows[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    check) want+=("${check[@]}") ;;
    all) want+=("${base[@]}" "${windows[@]}" "${bench[@]}" "${check[@]}") ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
