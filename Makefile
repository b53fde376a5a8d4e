# Entry points. Every target first installs the Debian packages it needs that
# are missing (scripts/install-deps), then builds. The builds below are run
# without make's directory messages and CMake's configuring chatter (kept in
# BUILD/configure.log; warnings and errors still show): what shows is the
# compiler's progress.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# ON makes the compiler's warnings errors in the test build (CI sets it).
REBILL_WERROR ?= OFF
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
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  mkdir -p $(BUILD) && cmake --log-level=WARNING -S . -B $(BUILD) $(CMAKE_FLAGS) -DREBILL_TESTS=OFF >$(BUILD)/configure.log; \
	fi
	@cmake --build $(BUILD) -j $(JOBS) --target rebill

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DREBILL_TESTS=ON -DREBILL_WERROR=$(REBILL_WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo:
	scripts/demo $(BUILD)

# Installs the program, its manual and the examples under $(PREFIX), below
# $(DESTDIR) when that is set (staged installs).
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package BUILD/rebill_VERSION_ARCH.deb, the same bytes every time
# from the same tree: every date in it is SOURCE_DATE_EPOCH, which, unless
# given, is the time of the last commit in a git work tree of this source,
# else that of the changelog's latest entry. It is packed under the umask
# 022, whatever the builder's: the modes of the archive's own members (its
# ar header) come from the umask, the modes inside from cmake/package_modes.cmake.
source_date = if [ "$$(git -C '$(CURDIR)' rev-parse --show-toplevel 2>/dev/null)" = '$(CURDIR)' ] && \
  git -C '$(CURDIR)' log -1 --format=%ct 2>/dev/null; then :; \
  else dpkg-parsechangelog -l '$(CURDIR)/doc/changelog' -STimestamp; fi

deb: program
	@scripts/install-deps package
	@epoch=$${SOURCE_DATE_EPOCH:-$$($(source_date))} && cd $(BUILD) && umask 022 && SOURCE_DATE_EPOCH=$$epoch cpack -G DEB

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

# Every build folder of the tree: build and every build-* beside it (the
# sanitizer, bench and fuzz builds, and any made by hand).
clean:
	rm -rf build build-*/
