# Entry points. Every target first installs missing Debian packages, then builds.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo bench fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	scripts/demo $(BUILD)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DREBILL_TESTS=OFF -DREBILL_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	scripts/bench build-bench

fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DREBILL_TESTS=OFF -DREBILL_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	scripts/fuzz build-fuzz

clean:
	rm -rf build build-bench build-fuzz
