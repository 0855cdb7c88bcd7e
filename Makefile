# Entry points for people and CI.  Everything builds under build/ (and
# build-asan/ for the sanitizer run, build-clang/ for the clang++ one).

MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build test test-clang sanitize fuzz install deb demo examples bench clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# The same tests built with clang++ in a tree of their own.
test-clang:
	$(MAKE) test BUILD=build-clang CMAKE_FLAGS="-DCMAKE_CXX_COMPILER=clang++"

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DWEFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Builds the libFuzzer targets with clang outside the normal build and runs
# each for FUZZ_SECONDS from the seed corpus in tests/fuzz/corpus.
FUZZ_SECONDS ?= 30
fuzz:
	bash tests/fuzz/run.sh $(FUZZ_SECONDS)

# Installs bin/weft, share/man/man1/weft.1, and the manual, the README and
# the examples in share/doc/weft/ under PREFIX (DESTDIR is honoured, as
# cmake --install does).
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# Builds the Debian package weft_<version>-<revision>_<arch>.deb here, from a
# fresh Release build without tests in build-deb/, compiled and linked with
# Debian's hardening flags (all of them: PIE, RELRO, bindnow, fortify, stack
# protector) and warnings as errors.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	rm -rf build-deb weft_*.deb
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DWEFT_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS) -Werror" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB
	cp build-deb/weft_*.deb .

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

# Remakes examples/ from examples/sample.mes: a quiet lists run in a fresh
# directory mapped as D:, at a fixed moment, so the files are the same on
# every machine, and the sample's site and mbox that weft-html and weft-mbox
# write.  Tests check
# that they still are what the programs write.
examples: build
	rm -rf $(BUILD)/examples && mkdir -p $(BUILD)/examples
	cp examples/sample.mes $(BUILD)/examples/
	cd $(BUILD)/examples && TZ=UTC SOURCE_DATE_EPOCH=731495102 WEFT_DRIVE_D="$$(pwd)" \
	  "$(abspath $(BUILD))/weft" sample quiet lists > sample.log
	cp $(BUILD)/examples/sample.001 $(BUILD)/examples/sample.tbl \
	  $(BUILD)/examples/sample.sum $(BUILD)/examples/sample.log examples/
	cd $(BUILD)/examples && "$(abspath $(BUILD))/weft-html" sample.mes
	rm -rf examples/sample.html && cp -r $(BUILD)/examples/sample.html examples/
	if command -v chromium >/dev/null; then \
	  chromium --headless --disable-gpu --disable-background-networking \
	    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
	    $$([ "$$(id -u)" = 0 ] && echo --no-sandbox) --user-data-dir="$(abspath $(BUILD))/examples/profile" \
	    --window-size=900,1100 --screenshot="$(abspath examples)/sample-group.png" \
	    "file://$(abspath examples)/sample.html/g0001.html"; \
	else echo "chromium is not installed: examples/sample-group.png is left as it is"; fi
	cd $(BUILD)/examples && "$(abspath $(BUILD))/weft-mbox" sample.mes
	cp $(BUILD)/examples/sample.mbox examples/

# BASELINE=<build dir> times that tree's weft turn about with this one;
# BASELINE_NAME says on the page what it is (a commit, say).
BASELINE ?=
BASELINE_NAME ?=
bench: build
	python3 bench/bench.py --build $(BUILD) $(if $(BASELINE),--baseline $(BASELINE)) \
	  $(if $(BASELINE_NAME),--baseline-name "$(BASELINE_NAME)")

clean:
	rm -rf build build-asan build-clang build-fuzz build-deb demo weft_*.deb
