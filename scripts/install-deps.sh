#!/usr/bin/env bash
# Installs the Debian packages a target needs, only when something is missing.
#   scripts/install-deps.sh [base|windows|gui|emacs-gtk-libs|lint|bench|check|all]...
#
# Emacs: Debian's flavours (emacs-nox, emacs-gtk, emacs-lucid, emacs-pgtk)
# conflict with each other, so asking apt for one removes another.  An Emacs
# the machine already has is never touched; emacs-gtk (which also runs
# --batch) is installed only where there is no Emacs at all.  Tests that need
# a graphical Emacs on a machine with only emacs-nox unpack one into the build
# folder instead (scripts/graphical-emacs.sh).
set -euo pipefail

# The X11 overlay is compiled against Debian's xcb (core, shape, MIT-SHM),
# EGL and GL headers and loads their libraries at run time; it is never
# linked to them.
base=(cmake make g++ pkg-config libmpv-dev googletest libgtest-dev
      ffmpeg libtiff-tools python3-pil
      libxcb1-dev libxcb-shape0-dev libxcb-shm0-dev libegl-dev libgl-dev libegl1 libegl-mesa0
      libgl1-mesa-dri)
windows=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth)
gui=(xvfb xauth xdotool x11-utils imagemagick)
lint=(elpa-package-lint)
# mpv: the program, the baseline of the time to the first picture in bench-gui.
bench=(libbenchmark-dev mpv)
check=(valgrind)
# The libraries Debian's emacs-gtk needs, without any Emacs package: for
# running an unpacked emacs-gtk beside emacs-nox (scripts/graphical-emacs.sh).
emacs_gtk_libs() {
  apt-cache depends --no-recommends --no-suggests emacs-gtk 2>/dev/null \
    | awk '$1 == "Depends:" && $2 !~ /^</ && $2 !~ /^emacs-/ { print $2 }'
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

want=()
for group in "${@:-base}"; do
  case "$group" in
    base) want+=("${base[@]}") ;;
    windows) want+=("${windows[@]}") ;;
    gui) want+=("${gui[@]}") ;;
    lint) want+=("${lint[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    check) want+=("${check[@]}") ;;
    emacs-gtk-libs) mapfile -t libs < <(emacs_gtk_libs); want+=("${libs[@]}") ;;
    all) want+=("${base[@]}" "${windows[@]}" "${gui[@]}" "${lint[@]}" "${bench[@]}" "${check[@]}") ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
has_emacs=0
for flavour in emacs-nox emacs-gtk emacs-lucid emacs-pgtk; do
  installed "$flavour" && has_emacs=1
done
command -v emacs >/dev/null 2>&1 && has_emacs=1
[ "$has_emacs" -eq 1 ] || missing+=(emacs-gtk)
for pkg in "${want[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Never let apt resolve a conflict by removing something the machine has.
$SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}" >/dev/null
