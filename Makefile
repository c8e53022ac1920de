# SPDX-License-Identifier: MIT
# The two front doors: `make run` starts Skylamp, `make test` builds and runs every test.
# Both do all set-up on a fresh Debian 12 machine. `make fuzz` searches with the fuzz targets;
# `make deb` makes the Debian package.

BUILD_DIR ?= build/plain
ASAN_DIR  ?= build/asan
FUZZ_DIR  ?= build/fuzz
DEB_DIR   ?= build/deb
# Seconds that `make fuzz` gives each fuzz target.
FUZZ_SECONDS ?= 120
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build build-asan build-fuzz run test test-plain test-asan test-fuzz fuzz bench deb format clean

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(ASAN_DIR)/build.ninja: | deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSKYLAMP_SANITIZE=ON -DSKYLAMP_BUILD_BENCH=OFF $(CMAKE_ARGS)

# The fuzz targets need clang's libFuzzer; they build nothing else that needs testing.
$(FUZZ_DIR)/build.ninja: | deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DSKYLAMP_FUZZ=ON -DSKYLAMP_BUILD_TESTS=OFF -DSKYLAMP_BUILD_BENCH=OFF $(CMAKE_ARGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Skylamp alone, without the tests and benchmarks.
build-app: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target skylamp

build-asan: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)

build-fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)

run: build-app
	bash scripts/run.sh $(BUILD_DIR)/src/skylamp

test: test-plain test-asan test-fuzz

test-plain: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# A short, repeatable run of each fuzz target over its committed seeds.
test-fuzz: build-fuzz
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target searches for FUZZ_SECONDS; new corpus entries and crashes stay under $(FUZZ_DIR).
fuzz: build-fuzz
	bash fuzz/fuzz-all.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: build
	bash bench/run.sh $(BUILD_DIR)

# A Release build with Debian's hardening flags, then the package from it.
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: deps
	cmake -S . -B $(DEB_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DSKYLAMP_BUILD_TESTS=OFF -DSKYLAMP_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_ARGS)
	cmake --build $(DEB_DIR) -j $(JOBS)
	cd $(DEB_DIR) && cpack
	@ls $(DEB_DIR)/*.deb

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
