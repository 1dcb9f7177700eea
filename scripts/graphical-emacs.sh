#!/usr/bin/env bash
# Prints the path of an Emacs that can open X frames.
#   scripts/graphical-emacs.sh [BUILD_DIR]
#
# The machine's `emacs` when it was built with X.  Otherwise (a machine with
# only emacs-nox) Debian's emacs-gtk of the installed emacs-common's version
# is unpacked into BUILD_DIR/emacs-gtk and a small launcher there is printed.
# emacs-gtk is never installed: Debian's Emacs flavours conflict, and apt
# would remove the machine's Emacs.  Its libraries do not conflict and are
# installed through scripts/install-deps.sh (group emacs-gtk-libs).  The
# unpacked Emacs shares emacs-common's Lisp; it brings its own dump file,
# native-compiled preloaded Lisp and DOC file, which the launcher names.
#
#   BRIX_GRAPHICAL_EMACS=path    use this Emacs (checked like the others)
#   BRIX_UNPACK_EMACS_GTK=1      unpack even when the machine's Emacs is graphical
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# An Emacs is graphical when its batch session knows how to make X frames.
graphical() {
  local out
  out=$("$@" --batch -Q --eval '(princ (if (fboundp (quote x-create-frame)) "x" "no"))' 2>/dev/null) || return 1
  [ "$out" = x ]
}

if [ -n "${BRIX_GRAPHICAL_EMACS:-}" ]; then
  if graphical "$BRIX_GRAPHICAL_EMACS"; then
    echo "$BRIX_GRAPHICAL_EMACS"; exit 0
  fi
  echo "graphical-emacs: $BRIX_GRAPHICAL_EMACS cannot open X frames" >&2
  exit 1
fi

if [ "${BRIX_UNPACK_EMACS_GTK:-0}" != 1 ] && command -v emacs >/dev/null 2>&1 \
   && graphical emacs; then
  command -v emacs; exit 0
fi

dest=$build/emacs-gtk
launcher=$dest/emacs
if [ -x "$launcher" ] && graphical "$launcher"; then
  echo "$launcher"; exit 0
fi

version=$(dpkg-query -W -f='${Version}' emacs-common 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "graphical-emacs: emacs-common is not installed (scripts/install-deps.sh base installs an Emacs)" >&2
  exit 1
fi
"$here/install-deps.sh" emacs-gtk-libs >&2

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
# apt's download user may not write into the build folder; fetch into /tmp.
fetch=$(mktemp -d)
chmod 0777 "$fetch"
trap 'rm -rf "$fetch" "$dest.tmp"' EXIT
if ! ( cd "$fetch" && apt-get download -qq "emacs-gtk=$version" >&2 ); then
  # Package lists may be missing or stale on a fresh machine.
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq >&2
  ( cd "$fetch" && apt-get download -qq "emacs-gtk=$version" >&2 )
fi
deb=$(ls "$fetch"/emacs-gtk_*.deb)
dpkg-deb -x "$deb" "$dest.tmp/root"
bin=$dest/root/usr/bin/emacs-gtk
pdmp=$(cd "$dest.tmp/root" && ls usr/libexec/emacs/*/*/emacs.pdmp)
docdir=$(cd "$dest.tmp/root" && dirname "$(ls usr/share/emacs/*/etc/DOC)")
# The dump file and DOC at the system's paths belong to the installed flavour:
# name the unpacked ones.
cat > "$dest.tmp/emacs" <<EOF
#!/bin/sh
# Debian's emacs-gtk $version, unpacked by scripts/graphical-emacs.sh.
EMACSDOC=$dest/root/$docdir
export EMACSDOC
exec "$bin" --dump-file="$dest/root/$pdmp" "\$@"
EOF
chmod +x "$dest.tmp/emacs"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
if ! graphical "$launcher"; then
  echo "graphical-emacs: the unpacked emacs-gtk does not start" >&2
  exit 1
fi
echo "$launcher"
