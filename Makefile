# The two set-up commands: `make run` and `make test`. Both install any missing
# Debian packages first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps format-check build run test test-sanitize bench bench-http fuzz-build fuzz fuzz-ci soak install clean \
	windows-deps windows test-windows windows-screenshot

deps:
	./scripts/install-deps

# Every C and C++ source of the tree against .clang-format, changing nothing
# (contrib/ holds no code; build folders are not looked at).
FORMAT_FOLDERS = include common proto svc host pilko tests fuzz bench examples
format-check: deps
	find $(FORMAT_FOLDERS) -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 \
		| sort -z | xargs -0 clang-format --dry-run --Werror

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/tov-host $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEF_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench
	./scripts/run-benchmarks $(BUILD)

# tov-host against nginx, both driven by wrk (installed when missing); each
# of BENCH_ROUNDS rounds runs every load on both, alternating, and the table
# gives the medians.
BENCH_SECONDS ?= 10
BENCH_ROUNDS ?= 3
bench-http: build
	./scripts/install-bench-deps
	./scripts/bench-http $(BUILD) $(BENCH_SECONDS) $(BENCH_ROUNDS)

# Mixed traffic against tov-host for SOAK_SECONDS (not part of `make test`).
SOAK_SECONDS ?= 600
soak: build
	./scripts/soak $(BUILD) $(SOAK_SECONDS)

# libFuzzer targets built with clang, each run for FUZZ_SECONDS. Only the
# targets and what they link are built (the evaluator's core, not the window).
# fuzz-ci runs each from a fixed seed for the fixed number of runs in
# fuzz/ci-runs instead: what CI finds, every machine finds.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEF_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	./scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	./scripts/run-fuzzers $(FUZZ_BUILD) --ci

# Windows: cross-built with mingw-w64, static libraries built once into
# <build>/deps, the suites run under Wine. 32-bit (tov and Pilko) into
# WINDOWS_BUILD; 64-bit (Pilko alone, for 64-bit CAD programs) into
# WINDOWS_BUILD/x64, each with a Wine prefix of its own.
WINDOWS_BUILD ?= build-windows
WINDOWS64_BUILD ?= $(WINDOWS_BUILD)/x64
windows-deps:
	./scripts/install-windows-deps i686 $(WINDOWS_BUILD)
	./scripts/install-windows-pilko-deps i686 $(WINDOWS_BUILD)
	./scripts/install-windows-deps x86_64 $(WINDOWS64_BUILD)
	./scripts/install-windows-pilko-deps x86_64 $(WINDOWS64_BUILD)

$(WINDOWS_BUILD)/CMakeCache.txt: | windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

$(WINDOWS64_BUILD)/CMakeCache.txt: | windows-deps
	cmake -S . -B $(WINDOWS64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEF_BUILD_TOV=OFF $(CMAKE_FLAGS)

windows: windows-deps $(WINDOWS_BUILD)/CMakeCache.txt $(WINDOWS64_BUILD)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cmake --build $(WINDOWS64_BUILD) -j $(JOBS)

# The end-to-end test compares tov-host.exe with the Linux build's tov-host.
test-windows: windows
	ZEF_LINUX_BUILD=$(abspath $(BUILD)) ./scripts/test-windows $(WINDOWS_BUILD) $(JOBS)
	./scripts/test-windows $(WINDOWS64_BUILD) $(JOBS)

# A PNG of the Windows calculator window under Xvfb (not part of CI).
windows-screenshot: windows
	./scripts/windows-screenshot $(WINDOWS_BUILD)

# make install PREFIX=/some/where (default /usr/local)
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD)
