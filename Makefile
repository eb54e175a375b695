# The two commands a newcomer needs: `make demo` and `make test`. Both set up the machine first.
JOBS ?= 2
# Warnings are errors in every tree the tests and the release build; WERROR= turns that off.
WERROR ?= -DNERIO_WERROR=ON
LINUX_DIR := build/linux
WINDOWS_DIR := build/windows

.PHONY: all bootstrap linux windows test test-linux test-windows test-deliverables tsan format-check \
  test-release demo bench soak fuzz clean release install deb dist

all: linux windows

bootstrap:
	@scripts/bootstrap

linux: bootstrap
	@cmake -S . -B $(LINUX_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(WERROR) >/dev/null
	@cmake --build $(LINUX_DIR) -j$(JOBS)

windows: bootstrap
	@cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(WERROR) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WINDOWS_DIR) -j$(JOBS)

test: linux windows
	@$(MAKE) --no-print-directory format-check test-linux test-windows test-deliverables tsan \
	  test-release

# The tests mostly wait on a simulated line, so more of them run at once than there are cores.
CTEST_JOBS ?= 8

test-linux:
	@ctest --test-dir $(LINUX_DIR) --output-on-failure -j$(CTEST_JOBS)

test-windows:
	@ctest --test-dir $(WINDOWS_DIR) --output-on-failure

test-deliverables:
	@scripts/test-deliverables

# The link and command tests again, under ThreadSanitizer in a tree of their own.
TSAN_DIR := build/tsan
tsan: bootstrap
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNERIO_SANITIZE=OFF $(WERROR) \
	  -DNERIO_TSAN=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j$(JOBS) --target nerio_link_tests nerio_command_tests
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j$(CTEST_JOBS) -R '^(link|commands)\.'

# Every C++ file of ours as clang-format wants it.
format-check: bootstrap
	@scripts/check-format

# The release: the .deb and the Windows zip built, unpacked and run.
test-release: deb dist
	@scripts/test-release

demo: linux windows
	@scripts/demo

# Figures of an optimised build without sanitizers; not part of the tests.
bench: bootstrap
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERIO_SANITIZE=OFF >/dev/null
	@cmake --build build/bench -j$(JOBS) --target bench_download bench_station
	@build/bench/bin/bench_download
	@build/bench/bin/bench_station

# The station through 500 unit swaps with faults on 8 simulated PLCs (tests/soak), run from
# the native tree (AddressSanitizer); not part of make test. SOAK_ARGS="--seed N ..." passes flags.
SOAK_ARGS ?=
soak: linux
	@$(LINUX_DIR)/bin/soak $(SOAK_ARGS)

# The release tree of the native tools: optimised, no sanitizers, hardened; only the tools,
# their man pages and the package's changelog are built in it, not the tests.
RELEASE_DIR := build/release
PREFIX ?= /usr/local

release: bootstrap
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNERIO_SANITIZE=OFF $(WERROR) \
	  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
	@cmake --build $(RELEASE_DIR) -j$(JOBS) --target nerio_release

# make install [PREFIX=/usr/local] [DESTDIR=]
install: release
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)" --strip

# out/release/nerio_<version>_amd64.deb
deb: release
	@cd $(RELEASE_DIR) && cpack -G DEB >/dev/null
	@ls out/release/*.deb

# out/release/nerio-<version>-windows.zip: the downloaders, nerio-pack.exe, the guides as HTML.
dist: windows
	@scripts/make-dist

# libFuzzer harnesses (tests/fuzz) in a clang tree of their own; not part of the tests. Each
# runs FUZZ_SECONDS from its committed seeds; what it finds grows build/fuzz/corpus/<harness>,
# and a crash or leak input lands in build/fuzz/crashes/<harness>/ and stops the run.
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 300
FUZZERS := package reply fxsim

fuzz:
	@scripts/bootstrap fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DNERIO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZERS))
	@set -e; for h in $(FUZZERS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$h $(FUZZ_DIR)/crashes/$$h; \
	  echo "fuzz_$$h: $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/bin/fuzz_$$h -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/crashes/$$h/ $(FUZZ_DIR)/corpus/$$h tests/fuzz/corpus/$$h; \
	done

clean:
	rm -rf build out
