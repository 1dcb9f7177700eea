#!/usr/bin/env bash
# The module under the memory and thread checkers.
#   scripts/check-sanitizers.sh [asan|tsan|valgrind|ci|all]...   (default: all)
#
#   asan      AddressSanitizer + UndefinedBehaviorSanitizer build: every native
#             test, then every ERT suite in `emacs --batch -Q --module-assertions`
#             loading the instrumented module (Emacs itself is not instrumented:
#             the sanitizer runtime is preloaded into it, and into the child
#             Emacsen the suites start, through LD_PRELOAD).
#   tsan      ThreadSanitizer build: the native tests, which drive the frame
#             worker and libmpv's update callback on real threads.
#   valgrind  plain build: the ERT suites that use the stand-in libmpv, with
#             Emacs (and its child Emacsen) under valgrind memcheck.  Any error
#             or definite leak not suppressed as Emacs's own fails the run.
#   ci        asan and tsan: what CI runs on every submission.
#   all       asan, tsan and valgrind.
#
# Build directories: BUILD_ASAN (build-asan), BUILD_TSAN (build-tsan),
# BUILD_VG (build-vg); JOBS parallel jobs (nproc, at most 2 here).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD_ASAN=${BUILD_ASAN:-build-asan}
BUILD_TSAN=${BUILD_TSAN:-build-tsan}
BUILD_VG=${BUILD_VG:-build-vg}
JOBS=${JOBS:-$(nproc)}
CXX_BIN=${CXX:-g++}

say() { printf '== %s\n' "$*"; }

# Every sanitizer report ends the process with an error, so a test that hits
# one fails even when its own checks passed.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
NATIVE_ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"

run_asan() {
    local libasan
    libasan=$("$CXX_BIN" -print-file-name=libasan.so)
    [ -e "$libasan" ] || { echo "check-sanitizers: no libasan.so" >&2; exit 2; }
    # Emacs keeps its heap to the end and frees little at exit, so leak
    # detection is off inside Emacs (valgrind judges the module's leaks with
    # Emacs's own suppressed); the native tests keep it on.
    local ert_opts="detect_leaks=0:halt_on_error=1:abort_on_error=0:verify_asan_link_order=0:detect_stack_use_after_return=0"
    say "ASan+UBSan build in $BUILD_ASAN"
    cmake -S . -B "$BUILD_ASAN" -DBRIX_SANITIZE=address \
        "-DBRIX_ERT_LAUNCHER=env;LD_PRELOAD=$libasan;ASAN_OPTIONS=$ert_opts;UBSAN_OPTIONS=$UBSAN_OPTIONS" >/dev/null
    cmake --build "$BUILD_ASAN" -j"$JOBS"
    say "ASan+UBSan: native tests"
    ASAN_OPTIONS=$NATIVE_ASAN_OPTIONS ctest --test-dir "$BUILD_ASAN" -L native --output-on-failure -j"$JOBS"
    say "ASan+UBSan: ERT suites in emacs --module-assertions"
    ctest --test-dir "$BUILD_ASAN" -L ert --output-on-failure -j"$JOBS"
}

run_tsan() {
    say "TSan build in $BUILD_TSAN"
    cmake -S . -B "$BUILD_TSAN" -DBRIX_SANITIZE=thread >/dev/null
    cmake --build "$BUILD_TSAN" -j"$JOBS" --target brix_unit_tests standin_selfcheck x11_overlay_test
    say "TSan: native tests"
    ctest --test-dir "$BUILD_TSAN" -L native --output-on-failure -j"$JOBS"
}

run_valgrind() {
    scripts/install-deps.sh base check
    local supp=$ROOT/tests/valgrind/emacs.supp
    # Child Emacsen (brix-test-child) run under valgrind too; other programs
    # the suites start are left alone.
    local launcher="valgrind;--tool=memcheck;--error-exitcode=99;--leak-check=full"
    launcher+=";--show-leak-kinds=definite;--errors-for-leak-kinds=definite"
    launcher+=";--trace-children=yes;--trace-children-skip=*/sh,*/bash,*/ffmpeg,*/python3*,*/tiffinfo"
    launcher+=";--suppressions=$supp;--num-callers=30;--quiet"
    say "valgrind build in $BUILD_VG"
    cmake -S . -B "$BUILD_VG" "-DBRIX_ERT_LAUNCHER=$launcher" >/dev/null
    cmake --build "$BUILD_VG" -j"$JOBS" --target brix-video-mpv brix-video-mpv-nosys \
        mpv-standin mpv-standin-noswap mpv-standin-noobserve mpv-standin-refused brix-test-foreign
    say "valgrind: stand-in ERT suites"
    ctest --test-dir "$BUILD_VG" -L ert -R '^ert\.(standin-|module-)' --output-on-failure -j"$JOBS"
}

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(all)
scripts/install-deps.sh base
for t in "${targets[@]}"; do
    case "$t" in
        asan) run_asan ;;
        tsan) run_tsan ;;
        valgrind) run_valgrind ;;
        ci) run_asan; run_tsan ;;
        all) run_asan; run_tsan; run_valgrind ;;
        *) echo "check-sanitizers: unknown check $t" >&2; exit 2 ;;
    esac
done
