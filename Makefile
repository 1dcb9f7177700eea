# The two commands of the README, and the others around them.
#   make demo [VIDEO=path]   set up, build, and play a video through the module
#   make test                set up, build both targets and run every test
SHELL := /bin/bash
BUILD ?= build
BUILD_WIN ?= build-win
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
VIDEO ?=

.PHONY: all deps build demo test test-linux test-windows bench clean

all: build

deps:
	scripts/install-deps.sh base

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	scripts/demo.sh $(BUILD) "$(VIDEO)"

test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-windows:
	scripts/test-windows.sh $(BUILD_WIN)

test: test-linux test-windows

bench:
	scripts/install-deps.sh base bench
	cmake -S . -B build-bench -DBRIX_BUILD_BENCH=ON -DBRIX_BUILD_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	scripts/bench.sh build-bench

clean:
	rm -rf $(BUILD) $(BUILD_WIN) build-bench
