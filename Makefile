# The two commands of the README, and the others around them.
#   make demo [VIDEO=path]   set up, build the module, and play a video (in a
#                            graphical Emacs when there is a display)
#   make module              configure and build only the module
#   make test                set up, build both targets and run every test
#   make check-sanitizers    check-asan, check-tsan and check-valgrind
#   make stress              hundreds of players against real libmpv in one Emacs
#   make screenshot          docs/screenshot.png, from the graphical tests
#   make bench-gui           the player buffer's speed in a graphical Emacs (minutes)
#   make bench-overlay       the X11 overlay against a bare libmpv render loop, and its CPU
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
BUILD ?= build
BUILD_WIN ?= build-win
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
VIDEO ?=
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_VG ?= build-vg
STRESS_SECONDS ?= 75
CHECK_ENV = BUILD_ASAN=$(BUILD_ASAN) BUILD_TSAN=$(BUILD_TSAN) BUILD_VG=$(BUILD_VG) JOBS=$(JOBS)

.PHONY: all deps build module demo test test-linux test-windows bench clean \
	check-asan check-tsan check-valgrind check-sanitizers stress \
	screenshot bench-gui bench-overlay

all: build

deps:
	scripts/install-deps.sh base

build: deps
	cmake -S . -B $(BUILD) -DBRIX_BUILD_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# Only the module: the Lisp package's M-x brix-video-mpv-build-module runs
# this, and the demo needs nothing else.  Same build folder as `make test':
# a folder configured here for the first time leaves the tests out (they need
# GoogleTest), and `make build' turns them on again.
module:
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBRIX_BUILD_TESTS=OFF) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target brix-video-mpv

demo: deps
	$(MAKE) module
	scripts/demo.sh $(BUILD) "$(VIDEO)"

# The graphical tests (label gui) need Xvfb, xdotool and imagemagick.
test-linux: build
	scripts/install-deps.sh lint gui
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-windows:
	scripts/test-windows.sh $(BUILD_WIN)

test: test-linux test-windows

bench:
	scripts/install-deps.sh base bench
	cmake -S . -B build-bench -DBRIX_BUILD_BENCH=ON -DBRIX_BUILD_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	scripts/bench.sh build-bench

screenshot: build
	scripts/install-deps.sh gui
	BRIX_GUI_SCREENSHOT=$(CURDIR)/docs/screenshot.png BRIX_GUI_SELECTOR=screenshot \
	  ctest --test-dir $(BUILD) -R '^gui\.player$$' --output-on-failure

# BRIX_BENCH_SECONDS shortens each measurement (default 60) for trial runs.
bench-gui: deps
	$(MAKE) module
	scripts/install-deps.sh gui
	scripts/gui-bench.sh $(BUILD)

bench-overlay: deps
	scripts/overlay-bench.sh build-bench

check-asan: deps
	$(CHECK_ENV) scripts/check-sanitizers.sh asan

check-tsan: deps
	$(CHECK_ENV) scripts/check-sanitizers.sh tsan

check-valgrind: deps
	$(CHECK_ENV) scripts/check-sanitizers.sh valgrind

check-sanitizers: deps
	$(CHECK_ENV) scripts/check-sanitizers.sh asan tsan valgrind

stress: build
	GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2 \
	BRIX_VIDEO_MPV_LIBRARY= BRIX_STRESS_SECONDS=$(STRESS_SECONDS) emacs --batch -Q --module-assertions \
	  -l scripts/stress.el -f brix-stress-run-and-exit $(BUILD)/brix-video-mpv.so

clean:
	rm -rf $(BUILD) $(BUILD_WIN) build-bench
