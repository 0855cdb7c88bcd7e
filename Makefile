# Entry points for people and CI.  Everything builds under build/ (and
# build-asan/ for the sanitizer run).

MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all build test sanitize fuzz demo bench clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DWEFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Builds the libFuzzer targets with clang outside the normal build and runs
# each for FUZZ_SECONDS from the seed corpus in tests/fuzz/corpus.
FUZZ_SECONDS ?= 30
fuzz:
	bash tests/fuzz/run.sh $(FUZZ_SECONDS)

# Threads the bundled sample capture in a scratch directory, demo/, which is
# mapped as drive D: so that the names stay short wherever the repo lies.
demo: build
	rm -rf demo && mkdir -p demo/work
	cp examples/sample.mes demo/
	cd demo && WEFT_DRIVE_D="$$(pwd)" ../$(BUILD)/weft sample lists work=d:\\work\\
	@echo
	@echo "demo/ (drive D:) now holds the threaded output sample.001 and the lists"
	@echo "sample.tbl and sample.sum; the work tables are in demo/work/."
	@echo "--- demo/sample.sum:"
	@cat demo/sample.sum

bench: build
	python3 bench/bench.py --build $(BUILD)

clean:
	rm -rf build build-asan build-fuzz demo
