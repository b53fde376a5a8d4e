# Entry points. Every target first installs the Debian packages it needs that
# are missing (scripts/install-deps), then builds.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps program build test demo install deb bench fuzz clean

all: program

deps:
	@scripts/install-deps

# The program alone (BUILD/rebill): configures BUILD without the test suite
# when it is new, and builds only the program in it.
program:
	@scripts/install-deps program
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DREBILL_TESTS=OFF; fi
	cmake --build $(BUILD) -j $(JOBS) --target rebill

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DREBILL_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo:
	scripts/demo $(BUILD)

# Installs the program, its manual and the examples under $(PREFIX), below
# $(DESTDIR) when that is set (staged installs).
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package BUILD/rebill_VERSION_ARCH.deb.
deb: program
	@scripts/install-deps package
	cd $(BUILD) && cpack -G DEB

bench:
	@scripts/install-deps bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DREBILL_TESTS=OFF -DREBILL_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	scripts/bench build-bench

fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DREBILL_TESTS=OFF -DREBILL_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	scripts/fuzz build-fuzz

clean:
	rm -rf build build-bench build-fuzz
