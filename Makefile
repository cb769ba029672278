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
# The sanitizer builds run each unit program whole, in this many shards
# side by side, instead of once per test (tests/CMakeLists.txt).
SANITIZER_SHARDS ?= 4
# Debug information of the release build that `make test` makes: line
# tables as well, for a cheaper build and link.  `make run` shares that
# build folder: a folder `make test` configured keeps line tables only.
TEST_DEBUG ?= -g1

.PHONY: run test deps test-deps test-packages page-deps build build-asan unit asan tsan clean \
	test-builds test-build asan-build tsan-build sanitizer-runs asan-run asan-unit-run asan-desktop-run tsan-run \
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

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/kavro

# The three builds share one pool of $(JOBS) jobs (the "+" lines hand make's
# job slots to the builds), so one build's link steps leave no core idle
# while another still compiles; the page tests' npm install runs beside
# them.  Then the main pass runs with the whole machine: it is bound by its
# entries' time, which processes beside it stretch.  The sanitizer passes
# come last, side by side: each is bound by one long program (a test
# program under the thread sanitizer, the window or mascot entries under
# the address sanitizer), and each prints its output whole when it ends.
test: test-packages
	$(MAKE) -j$(JOBS) test-builds page-deps
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	$(MAKE) -j3 --output-sync=target sanitizer-runs

sanitizer-runs: tsan-run asan-unit-run asan-desktop-run

test-builds: test-build tsan-build asan-build

test-build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(TEST_DEBUG) -DNDEBUG"
	+cmake --build $(BUILD)

# The unit tests again under the address and undefined-behaviour sanitizers,
# and the mascot's desktop tests: the client's run loop with its windows,
# pages and tray icon.  Only those programs are built.
asan: asan-build-alone asan-run

asan-build-alone:
	$(MAKE) -j$(JOBS) asan-build

asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG=$(SANITIZER_DEBUG) -DKAVRO_UNIT_SHARDS=$(SANITIZER_SHARDS)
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
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1" \
	  -DCMAKE_CXX_FLAGS_DEBUG=$(SANITIZER_DEBUG) -DKAVRO_UNIT_SHARDS=$(SANITIZER_SHARDS) -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	+cmake --build $(TSAN_BUILD) --target kavro_api_tests

tsan-run:
	TSAN_OPTIONS=halt_on_error=1 ./$(TSAN_BUILD)/tests/kavro_api_tests

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
