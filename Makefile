# Two commands set up everything on a fresh Debian machine:
#   make run   installs what is missing, builds a release build, starts Smulo
#   make test  installs what is missing, builds with sanitizers, runs every test
# `make bench` builds and runs the benchmarks.

JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build bench fuzz crash deps clean

deps:
	@scripts/install-deps

build/release/build.ninja: | deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMULO_TESTS=OFF

build: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)

run: build
	build/release/app/smulo $(ARGS)

build/test/build.ninja: | deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSMULO_SANITIZE=ON

test: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

build/bench/build.ninja:
	@scripts/install-deps bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMULO_TESTS=OFF -DSMULO_BENCH=ON

bench: build/bench/build.ninja
	@scripts/install-deps bench
	cmake --build build/bench -j $(JOBS)
	scripts/run-benchmarks build/bench

# Runs the fuzz targets of the compressor's decoders, of the filter parser,
# of the SQL lexer and parser and of the readers of web pages and MealMaster
# files (clang, libFuzzer),
# FUZZ_SECONDS each (default 300).
fuzz:
	@scripts/install-deps fuzz
	scripts/fuzz-crypto
	scripts/fuzz-search
	scripts/fuzz-sql
	scripts/fuzz-import

# Kills `nimb` at every write-type system call of append, compaction and
# repair (strace fault injection), from clean and from dirty files, and checks
# that the recipe file opens with every committed record (scripts/crash-sweep;
# CRASH_ARGS adds options, e.g. CRASH_ARGS="--step 2").
CRASH_ARGS ?=
crash: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target nimb
	scripts/crash-sweep --nimb build/release/tools/nimb/nimb $(CRASH_ARGS)

clean:
	rm -rf build
