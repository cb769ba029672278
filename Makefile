# make run   - install what is missing, build and start the client
# make test  - install what is missing, build and run every test
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# Debug information of the sanitizer builds: line tables (-g1), which is
# what their reports print (function, file and line, inlined frames too),
# for a fifth less compile time than full debug information.
SANITIZER_DEBUG ?= -g1
# `make test` runs each unit program whole, in this many shards side by
# side, instead of once per test (tests/CMakeLists.txt): about 440 program
# starts cost six times the processor time of the tests themselves.  A
# failure is named in its shard's output.
UNIT_SHARDS ?= 4
# Debug information of the release build that `make test` makes: line
# tables as well, for a cheaper build and link.  `make run` shares that
# build folder: a folder `make test` configured keeps line tables only.
TEST_DEBUG ?= -g1

.PHONY: run test deps test-deps test-packages page-deps build build-asan unit asan tsan clean \
	main-pass sanitizer-builds test-build asan-build tsan-build sanitizer-runs asan-run asan-unit-run asan-desktop-run tsan-run \
	asan-build-alone tsan-build-alone

deps:
	./scripts/install-deps.sh packages-build.txt

test-deps: test-packages page-deps

test-packages:
	./scripts/install-deps.sh $(notdir $(wildcard scripts/packages-*.txt))

# The page tests' browser driver (npm): needed by the tests only, so
# `make test` fetches it beside the builds.
page-deps:
	cd tests/pages && npm ci --no-audit --no-fund

# The client alone: its own packages (the tests join the configure step
# only where theirs are installed, also in a folder `make test` set up),
# and only the program and what it needs (the packaging icons come with
# it), not the tests' programs.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BUILD_TESTS=AUTO
	cmake --build $(BUILD) --target kavro -j$(JOBS)

run: build
	$(BUILD)/kavro

# The release build and the main pass come first, with the whole machine;
# the page tests' npm install runs beside the build.  The two sanitizer
# builds start at the same time, on idle processor time only (SCHED_IDLE):
# they fill the cores the release build leaves idle while it waits on its
# libraries and largest sources, and those the main pass leaves idle while
# its entries wait on their programs.  They take no core from either, but
# share the caches and memory: the main pass took 10-20 % longer beside
# them on 8 cores, 4-14 % on 2, against about 110 s and 460 s less waiting
# before it.  Their output goes to a log, printed whole if they fail.
# The sanitizer passes come last, side by side: each is bound by one long
# program (a test program under the thread sanitizer, the window or mascot
# entries under the address sanitizer), and each prints its output whole
# when it ends.
SANITIZER_BUILD_LOG ?= $(BUILD)/sanitizer-builds.log
# Where SCHED_IDLE is refused (a container's seccomp profile), the lowest
# nice level comes nearest.
IDLE_PRIORITY := $(shell chrt --idle 0 true 2>/dev/null && echo chrt --idle 0 || echo nice -n 19)

test: test-packages
	$(MAKE) -j2 main-pass sanitizer-builds
	$(MAKE) -j3 --output-sync=target sanitizer-runs

main-pass:
	$(MAKE) -j$(JOBS) test-build page-deps
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

sanitizer-builds:
	@mkdir -p $(BUILD)
	@echo "sanitizer builds: on idle processor time, output in $(SANITIZER_BUILD_LOG)"
	@$(IDLE_PRIORITY) $(MAKE) -j$(JOBS) --no-print-directory tsan-build asan-build > $(SANITIZER_BUILD_LOG) 2>&1 \
	  || { cat $(SANITIZER_BUILD_LOG); echo "sanitizer builds failed"; exit 1; }
	@echo "sanitizer builds: done"

sanitizer-runs: tsan-run asan-unit-run asan-desktop-run

test-build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(TEST_DEBUG) -DNDEBUG" \
	  -DKAVRO_UNIT_SHARDS=$(UNIT_SHARDS) -DKAVRO_BUILD_TESTS=ON
	+cmake --build $(BUILD)

# The unit tests again under the address and undefined-behaviour sanitizers,
# and the mascot's desktop tests: the client's run loop with its windows,
# pages and tray icon.  Only those programs are built.
asan: asan-build-alone asan-run

asan-build-alone:
	$(MAKE) -j$(JOBS) asan-build

asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_BUILD_TESTS=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG=$(SANITIZER_DEBUG) -DKAVRO_UNIT_SHARDS=$(UNIT_SHARDS)
	+cmake --build $(ASAN_BUILD) --target kavro_asan_tests

asan-run: asan-unit-run asan-desktop-run

asan-unit-run:
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -L unit

asan-desktop-run:
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -R '^desktop\.pet\.'

# The service client's tests once more under the thread sanitizer.
tsan: tsan-build-alone tsan-run

tsan-build-alone:
	$(MAKE) -j$(JOBS) tsan-build

tsan-build:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_BUILD_TESTS=ON "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1" \
	  -DCMAKE_CXX_FLAGS_DEBUG=$(SANITIZER_DEBUG) -DKAVRO_UNIT_SHARDS=$(UNIT_SHARDS) -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	+cmake --build $(TSAN_BUILD) --target kavro_api_tests

tsan-run:
	TSAN_OPTIONS=halt_on_error=1 ./$(TSAN_BUILD)/tests/kavro_api_tests

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
