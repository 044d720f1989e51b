# Entry points. Each works on a fresh Debian 12 machine as root (or with
# sudo): it installs the Debian packages it needs and is missing first.

BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
BUILD_WIN  ?= build-win
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Debian's python3, which has the packages `make deps` installs (pip,
# setuptools, grpcio...); a python3 earlier on PATH may not.
PYTHON     ?= /usr/bin/python3

# Debian packages, by what needs them. Each target installs the missing
# ones of its own list first (tools/apt-install.sh: apt-get update and
# install, as root or through sudo); with all in place it needs no network.
#   BUILD_DEPS  the build in $(BUILD): library, tests, benchmarks, vhub-sim,
#               the Python binding and its tests (`make demo`, `make test`,
#               `make test-asan`, `make test-tsan`, `make bench`,
#               `make install`)
#   FUZZ_DEPS   `make fuzz`: clang with its sanitizer and libFuzzer runtimes
#   WHEEL_DEPS  `make python-wheel`
#   PYBENCH_DEPS `make bench-python`: grpcio, the binding's counterpart
#   DOTNET_DEPS `make dotnet-package` and the targets that use it (the .NET
#               SDK itself is the machine's)
# The Windows targets install theirs with tools/windows/setup.sh.
COMMON_DEPS  := make cmake ninja-build pkg-config libasio-dev libnghttp2-dev
BUILD_DEPS   := g++ gcc $(COMMON_DEPS) \
                libgtest-dev libgmock-dev libbenchmark-dev \
                protobuf-compiler libprotobuf-dev \
                libgrpc++-dev protobuf-compiler-grpc \
                python3 python3-pytest iproute2
FUZZ_DEPS    := $(COMMON_DEPS) clang-14 libclang-rt-14-dev
WHEEL_DEPS   := python3 python3-pip python3-setuptools python3-wheel
PYBENCH_DEPS := python3 python3-grpcio python3-protobuf
DOTNET_DEPS  := binutils unzip iproute2
# `make deps`: all of the above, and mingw-w64 for the Windows compile
# check of `make test` (the rest of the Windows toolchain comes with
# `make windows-deps`).
DEPS := $(sort $(BUILD_DEPS) $(FUZZ_DEPS) $(WHEEL_DEPS) $(PYBENCH_DEPS) $(DOTNET_DEPS) \
          g++-mingw-w64-x86-64)

.PHONY: all deps build-deps configure build test test-asan test-tsan fuzz demo install bench \
        bench-python clean windows-deps windows windows-test windows-demo windows-package \
        demo-python python-wheel dotnet-package test-dotnet-package demo-dotnet

all: build

deps:
	tools/apt-install.sh $(DEPS)

build-deps:
	@tools/apt-install.sh $(BUILD_DEPS)

$(BUILD)/build.ninja: | build-deps
	cmake --preset default

build: build-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# allocator_may_return_null: tests ask for impossible sizes on purpose.
test-asan: build-deps
	[ -f $(BUILD_ASAN)/build.ninja ] || cmake --preset asan
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The concurrency tests under ThreadSanitizer.
test-tsan: build-deps
	[ -f $(BUILD_TSAN)/build.ninja ] || cmake --preset tsan
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1 \
	  ctest --output-on-failure -j $(JOBS) -L concurrency

# Every fuzz/<name>_fuzz.cpp, built with clang and libFuzzer in
# $(BUILD_FUZZ), each run for FUZZ_SECONDS on one core. New inputs collect
# in $(BUILD_FUZZ)/corpus/<name>; the seeds in fuzz/corpus/<name> are only
# read. A crash lands in $(BUILD_FUZZ)/artifacts/<name>/: fix it and add the
# file to the seeds, which `make test` replays.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))

fuzz:
	@tools/apt-install.sh $(FUZZ_DEPS)
	[ -f $(BUILD_FUZZ)/build.ninja ] || cmake -S . -B $(BUILD_FUZZ) -G Ninja \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORC_FUZZ=ON \
	  -DVORC_BUILD_TESTS=OFF -DVORC_BUILD_BENCH=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD_FUZZ)/corpus/$$t $(BUILD_FUZZ)/artifacts/$$t; \
	  echo "== fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(BUILD_FUZZ)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -print_final_stats=1 -artifact_prefix=$(BUILD_FUZZ)/artifacts/$$t/ \
	    $(BUILD_FUZZ)/corpus/$$t fuzz/corpus/$$t; \
	done

# The demo against vhub-sim (or a hub already on "@vhub.sock"); the
# simulator is stopped at the end, also on failure or Ctrl-C.
DEMO_ARGS ?= --seconds 5
demo: build
	sh examples/run_demo.sh $(BUILD) $(DEMO_ARGS)

# examples/demo.py, the same tour through the Python binding of the build
# tree, run as `make demo` runs the C demo.
demo-python: build
	VORC_DEMO_PYTHON=$(PYTHON) PYTHONPATH=$(abspath $(BUILD))/bindings/python \
	  VORC_LIBRARY=$(abspath $(BUILD))/vorc/libvorc.so sh examples/run_demo.sh $(BUILD) $(DEMO_ARGS)

# The C# binding as a NuGet package, $(BUILD)/nuget/Vorc.VERSION.nupkg
# (VERSION: the project's, from CMakeLists.txt): the sources generate.py
# writes from $(BUILD)/vorc/libvorc.so, compiled for net8.0 and
# netstandard2.1, with that
# library (without its debug information) as runtimes/linux-x64/native and,
# where $(WIN_DLL) exists, vorc.dll as runtimes/win-x64/native. Builds the
# library only where the build tree has none; the rest is done in
# $(BUILD)/dotnet. `dotnet` restores the net8.0 and netstandard2.1
# reference packs (registry).
VORC_VERSION = $(shell sed -n 's/^project.vorc VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WIN_DLL     ?= $(BUILD_WIN)/bin/vorc.dll
DOTNET      ?= dotnet
DOTNET_DIR   = $(abspath $(BUILD))/dotnet
DOTNET_SRC   = $(DOTNET_DIR)/Vorc
DOTNET_ENV   = DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
dotnet-package: $(if $(wildcard $(BUILD)/vorc/libvorc.so),,build)
	@tools/apt-install.sh $(DOTNET_DEPS)
	rm -rf $(DOTNET_SRC) && mkdir -p $(DOTNET_SRC)/runtimes/linux-x64/native
	$(PYTHON) bindings/dotnet/generate.py --library $(BUILD)/vorc/libvorc.so --out $(DOTNET_SRC)
	strip --strip-debug -o $(DOTNET_SRC)/runtimes/linux-x64/native/libvorc.so $(BUILD)/vorc/libvorc.so
	if [ -f $(WIN_DLL) ]; then mkdir -p $(DOTNET_SRC)/runtimes/win-x64/native && \
	  cp $(WIN_DLL) $(DOTNET_SRC)/runtimes/win-x64/native/vorc.dll; \
	else echo "no $(WIN_DLL) (make windows): the package carries linux-x64 only"; fi
	rm -f $(BUILD)/nuget/Vorc.$(VORC_VERSION).nupkg
	$(DOTNET_ENV) $(DOTNET) pack $(DOTNET_SRC) -c Release -p:Version=$(VORC_VERSION) -o $(abspath $(BUILD))/nuget

# The package as a user gets it: bindings/dotnet/package_test restores it
# from $(BUILD)/nuget (no project reference) and runs one call against
# vhub-sim, with the library from the package, from VORC_LIBRARY and from
# Library.Load (root: a network namespace of its own). Where $(WIN_DLL)
# exists, it must be the package's win-x64 asset.
test-dotnet-package: dotnet-package
	VORC_WIN_DLL=$(wildcard $(WIN_DLL)) sh bindings/dotnet/package_test/run.sh $(BUILD)

# examples/dotnet/Demo, demo.c's tour through that package, run as `make
# demo` runs the C demo. It restores the package into $(BUILD)/dotnet/packages
# (emptied of Vorc first, so a new package of the same version is taken).
demo-dotnet: dotnet-package
	rm -rf $(DOTNET_DIR)/packages/vorc
	$(DOTNET_ENV) $(DOTNET) build examples/dotnet/Demo -c Release \
	  --artifacts-path $(DOTNET_DIR)/artifacts -p:RestorePackagesPath=$(DOTNET_DIR)/packages \
	  -p:VorcPackages=$(abspath $(BUILD))/nuget -p:VorcVersion=$(VORC_VERSION)
	VORC_DEMO_COMMAND="$(DOTNET) $(DOTNET_DIR)/artifacts/bin/Demo/release/Demo.dll" \
	  sh examples/run_demo.sh $(BUILD) $(DEMO_ARGS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A wheel of the generated Python package, into $(BUILD)/wheels (offline,
# with Debian's pip, setuptools and wheel).
python-wheel: build
	@tools/apt-install.sh $(WHEEL_DEPS)
	$(PYTHON) -m pip wheel --no-deps --no-build-isolation -w $(BUILD)/wheels $(BUILD)/bindings/python

bench: build
	./$(BUILD)/bench/vorc_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# bench/python_bench.py: the Python binding against grpcio's asyncio client
# on one vhub-sim (root: it runs in a network namespace of its own).
# PYBENCH_ARGS="--rounds 7 --profile unary" passes options.
PYBENCH_ARGS ?=
bench-python: build
	@tools/apt-install.sh $(PYBENCH_DEPS)
	$(PYTHON) bench/python_bench.py --build $(BUILD) $(PYBENCH_ARGS)

# Windows: vorc.dll cross-built with mingw-w64 in $(BUILD_WIN), its tests
# and the demo run under wine, in a wine prefix of their own there. The
# hubs are the Linux test hub and vhub-sim on loopback TCP, reached from
# the named pipe through tools/pipe_relay (run inside wine). windows-test
# also publishes the C# demo self-contained for win-x64 from the NuGet
# package and runs it there (tools/windows/dotnet_demo.sh).
WIN_ABS    := $(abspath $(BUILD_WIN))
WIN_PREFIX := $(WIN_ABS)/wineprefix
WIN_ENV    := WINEPREFIX=$(WIN_PREFIX) WINEDEBUG=-all

windows-deps:
	tools/windows/setup.sh

windows: windows-deps
	[ -f $(BUILD_WIN)/deps/lib/libnghttp2.a ] || tools/windows/build-nghttp2-mingw.sh $(BUILD_WIN)/deps
	[ -f $(BUILD_WIN)/build.ninja ] || cmake -S . -B $(BUILD_WIN) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DNGHTTP2_PREFIX=$(WIN_ABS)/deps -DVORC_LINUX_BUILD=$(abspath $(BUILD))
	cmake --build $(BUILD_WIN) -j $(JOBS)

# Needs the Linux build too: the test hub and vhub-sim run on Linux.
windows-test: build windows
	cd $(BUILD_WIN) && status=0; \
	  $(WIN_ENV) ctest --output-on-failure -j $(JOBS) || status=$$?; \
	  $(WIN_ENV) wineserver -k 2>/dev/null; exit $$status
	@command -v $(DOTNET) >/dev/null || { echo "windows-test: no $(DOTNET) on PATH: the .NET SDK publishes the C# demo run under wine"; exit 1; }
	if tools/nuget_registry.sh "the C# demo under wine"; then \
	  $(MAKE) dotnet-package && sh tools/windows/dotnet_demo.sh $(BUILD) $(BUILD_WIN) --seconds 2; \
	  status=$$?; $(WIN_ENV) wineserver -k 2>/dev/null; exit $$status; fi

WIN_DEMO_ARGS ?= --seconds 5
windows-demo: build windows
	sh examples/run_windows_demo.sh $(BUILD) $(BUILD_WIN) $(WIN_DEMO_ARGS); \
	  status=$$?; $(WIN_ENV) wineserver -k 2>/dev/null; exit $$status

windows-package: windows
	sh tools/windows/package.sh $(BUILD_WIN)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_WIN)
