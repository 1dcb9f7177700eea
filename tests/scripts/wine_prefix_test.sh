#!/usr/bin/env bash
# scripts/wine-run.sh's prefix set-up, with wine, wineboot and wineserver
# replaced by stubs: a half-made prefix of its own is started again from
# nothing, and a prefix the user named in $BRIX_WINEPREFIX is never deleted.
#   tests/scripts/wine_prefix_test.sh SCRATCH-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../scripts/wine-run.sh
scratch=${1:?scratch directory}
rm -rf "$scratch" && mkdir -p "$scratch/bin"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# wineboot fails as many times as $scratch/boot-failures says, otherwise it
# puts kernel32.dll in place; every call is logged.
cat >"$scratch/bin/wineboot" <<'STUB'
#!/bin/sh
echo "wineboot $*" >>"$STUB_LOG"
n=$(cat "$STUB_FAILS" 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then echo $((n - 1)) >"$STUB_FAILS"; echo "stub: boot failed"; exit 1; fi
mkdir -p "$WINEPREFIX/drive_c/windows/system32" && touch "$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
STUB
printf '#!/bin/sh\necho "wineserver $*" >>"$STUB_LOG"\n' >"$scratch/bin/wineserver"
printf '#!/bin/sh\necho "wine $*" >>"$STUB_LOG"\n' >"$scratch/bin/wine"
chmod +x "$scratch/bin/"*
export PATH=$scratch/bin:$PATH STUB_LOG=$scratch/calls STUB_FAILS=$scratch/boot-failures

# setup CASE FAILS [BRIX_WINEPREFIX]: a fresh log, then wine-run.sh --setup
# for a build directory; its exit code.
setup() {
  : >"$STUB_LOG"
  echo "$2" >"$STUB_FAILS"
  if [ -n "${3:-}" ]; then
    BRIX_WINEPREFIX=$3 "$run" --setup "$scratch/$1/CMakeCache.txt" >"$scratch/$1.out" 2>&1
  else
    env -u BRIX_WINEPREFIX "$run" --setup "$scratch/$1/CMakeCache.txt" >"$scratch/$1.out" 2>&1
  fi
}
build() { mkdir -p "$scratch/$1" && touch "$scratch/$1/CMakeCache.txt"; }

# The build directory's prefix, left half made by an earlier failed boot:
# removed and made again.
build own
mkdir -p "$scratch/own/wineprefix/drive_c/windows/system32"
touch "$scratch/own/wineprefix/leftover"
setup own 0 || fail "own prefix: set-up failed: $(cat "$scratch/own.out")"
[ -f "$scratch/own/wineprefix/leftover" ] && fail "own prefix: the half-made prefix was kept"
[ -f "$scratch/own/wineprefix/.brix-ready" ] || fail "own prefix: no ready mark"

# The same when the build directory's prefix is named in $BRIX_WINEPREFIX,
# as scripts/test-windows.sh does.
build named
mkdir -p "$scratch/named/wineprefix" && touch "$scratch/named/wineprefix/leftover"
setup named 0 "$scratch/named/wineprefix" || fail "named build prefix: set-up failed: $(cat "$scratch/named.out")"
[ -f "$scratch/named/wineprefix/leftover" ] && fail "named build prefix: the half-made prefix was kept"

# A prefix of its own that fails once gets a second try from nothing.
build retry
setup retry 1 || fail "retry: set-up failed: $(cat "$scratch/retry.out")"
[ "$(grep -c '^wineboot' "$STUB_LOG")" -eq 2 ] || fail "retry: wineboot ran $(grep -c '^wineboot' "$STUB_LOG") times, not 2"

# The user's own prefix: set up over what is there, never removed, its
# wine server left alone, and a failure says why.
build user
mkdir -p "$scratch/user-prefix" && echo keep >"$scratch/user-prefix/user.reg"
if setup user 5 "$scratch/user-prefix"; then fail "user prefix: a failed boot was reported as success"; fi
[ -f "$scratch/user-prefix/user.reg" ] || fail "user prefix: deleted after a failed boot"
grep -q '^wineserver' "$STUB_LOG" && fail "user prefix: its wine server was killed"
grep -q 'stub: boot failed' "$scratch/user.out" || fail "user prefix: wineboot's output not shown"
setup user 0 "$scratch/user-prefix" || fail "user prefix: set-up failed: $(cat "$scratch/user.out")"
[ -f "$scratch/user-prefix/user.reg" ] || fail "user prefix: deleted by a working set-up"

[ "$failures" -eq 0 ] && echo "wine prefix set-up: all cases passed"
exit $((failures > 0))
