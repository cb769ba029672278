# make run   - install what is missing, build and start the client
# make test  - install what is missing, build and run every test
# Configure, build and test steps are CMake presets (CMakePresets.json:
# client, release, asan, tsan, fuzz); this file installs the packages and
# runs the presets in the order and at the priority `make test` wants.
# `cmake --workflow --preset release` (or asan, tsan, fuzz) runs one whole.
#
# Where `make run` builds; the presets of `make test` use build/,
# build-asan/ and build-tsan/ of this folder.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps test-packages test-build-packages page-deps build main-pass sanitizer-builds \
	last-runs sanitizer-passes asan-build tsan-build asan-pass tsan-pass \
	asan tsan asan-unit-run asan-desktop-run tsan-run make-run-check clean \
	asan-desktop-build asan-unit-chain asan-desktop-early

deps:
	./scripts/install-deps.sh packages-build.txt

test-packages:
	./scripts/install-deps.sh $(notdir $(wildcard scripts/packages-*.txt))

# What the configure and build steps of `make test` need: the client's
# packages, the tests' libraries (GoogleTest, OpenSSL for the test
# authority) and clang for the fuzz targets.  The other lists only run
# the tests (X servers, Chromium, the test bed's daemons, the linters):
# `make test` installs them beside the release build, which leaves the
# package manager's one core and the network to them.
BUILD_LISTS := packages-build.txt packages-test.txt packages-test-api.txt packages-test-fuzz.txt
RUN_LISTS := $(filter-out $(BUILD_LISTS),$(notdir $(wildcard scripts/packages-*.txt)))
test-build-packages:
	./scripts/install-deps.sh $(BUILD_LISTS)

# The test bed's NetworkManager and systemd-resolved, unpacked once into
# its cache (root only, as the bed): fetched beside the build, so that the
# first bed entries of the main pass do not all wait on one download.  A
# failure here is the bed's to report: it fetches again itself.
BED_CACHE := /var/cache/kavro-testbed
bed-fetch = if [ "$$(id -u)" = 0 ]; then tests/helpers/bed/fetch.sh $(BED_CACHE) \
	|| echo "the test bed's packages were not fetched; its entries try again"; fi

# The page tests' browser driver (npm): needed by the tests only.
page-deps:
	cd tests/program/pages && npm ci --no-audit --no-fund

# The client alone: its own packages (the tests join the configure step
# only where theirs are installed, also in a folder `make test` set up),
# and only the program and what it needs (the packaging icons come with
# it), not the tests' programs.
# CLIENT_CONFIGURE: further cache settings for that configure step.
CLIENT_CONFIGURE ?=
# A build folder an earlier version configured with make's generator is
# configured anew (the presets use Ninja; cmake refuses to switch).
regenerate = if [ -f $(1)/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt; \
	then rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; fi
build: deps
	@$(call regenerate,$(BUILD))
	cmake --preset client -B $(BUILD) $(CLIENT_CONFIGURE)
	cmake --build $(BUILD) --target kavro -j$(JOBS)

run: build
	$(BUILD)/kavro

# The release build and the main pass come first, with the whole machine;
# the page tests' npm install, the packages that only run the tests and
# the test bed's packages come beside the build.  On four cores or more the
# two sanitizers follow, side by side, each as one chain: its build (with a
# log of its own, printed whole if it fails), then its runs, which start as
# soon as their own build is done (the thread sanitizer's builds only the
# service client's tests, the address sanitizer's every unit program, the
# test program and the fake service); the check of the first command runs
# beside them on idle processor time, filling the cores they leave while
# they wait on their largest sources and programs.  Each run prints its
# output whole when it ends (scripts/side-by-side.sh).  On fewer than four
# cores the sanitizer builds start with the release build instead, on idle
# processor time only (SCHED_IDLE), and fill the cores the main pass leaves
# idle while its
# entries wait on their programs; on more cores that idle time is not free,
# and whole builds would slow the main pass as much as they gain: there
# only the address sanitizer's two desktop programs are built beside it
# (asan-desktop-early), the head of its longest chain.  Their passes
# then come last, side by side with the check of the first command.
#
# Each step's own build and ctest get the whole machine (-j$(JOBS)) and no
# jobserver of this make: MAKEFLAGS is cleared for them.  No step passes
# -j to a make of its own, so `make -jN test` keeps one jobserver.
#
# The main pass's ctest holds twice as many processors as there are cores
# (MAIN_PASS_SLOTS), on four cores or more.  An entry's PROCESSORS is what
# it may keep busy at its peak; on average its programs wait far more than
# they run (the test bed's daemons on their leases and the programs on
# each other, the service's late answers, the web processes between
# steps), so that with one slot per core most cores stay idle while every
# slot is taken: a bed or road entry keeps a tenth to a fifth of one
# processor busy, a desktop or page entry about a quarter of its two (with
# half as many slots again as cores, the pass still kept about half the
# machine busy).  The address sanitizer's desktop entries are of the same
# waiting kind and take as many slots; the sanitizers' unit passes keep one
# slot per core.
# Where SCHED_IDLE is refused (a container's seccomp profile), the lowest
# nice level comes nearest.
IDLE_PRIORITY := $(shell chrt --idle 0 true 2>/dev/null && echo chrt --idle 0 || echo nice -n 19)
SANITIZERS_BESIDE := $(shell [ $(JOBS) -lt 4 ] && echo yes)
SANITIZER_PRIORITY := $(if $(SANITIZERS_BESIDE),$(IDLE_PRIORITY))
# After the main pass the address sanitizer's desktop entries run beside
# its unit build; the thread sanitizer's build takes what those leave, and
# its one short run still ends about when they do.  (At normal priority it
# ended no sooner, and the mascot's entries met a busier machine.)
TSAN_PRIORITY := $(if $(SANITIZERS_BESIDE),$(IDLE_PRIORITY),nice -n 10)
MAIN_PASS_SLOTS := $(if $(SANITIZERS_BESIDE),$(JOBS),$(shell echo $$(( $(JOBS) * 2 ))))
ALONE := env MAKEFLAGS= MFLAGS=

test: test-build-packages
ifeq ($(SANITIZERS_BESIDE),yes)
	./scripts/side-by-side.sh "$(MAKE)" main-pass sanitizer-builds
	./scripts/side-by-side.sh "$(MAKE)" $(LAST_RUNS)
else
	./scripts/side-by-side.sh "$(MAKE)" main-pass asan-desktop-early
	./scripts/side-by-side.sh "$(MAKE)" $(SANITIZER_PASSES)
endif

# The address sanitizer's test program and fake service, built beside the
# release build and the main pass on idle processor time only: its largest
# batches, one after another, would otherwise hold up the sanitizer's
# desktop entries, the longest runs after the main pass.  What is left of
# it when the main pass ends goes on with the whole machine, before the
# sanitizer passes start (which then find it done).
asan-desktop-early:
	$(call sanitizer-build,asan,$(IDLE_PRIORITY),--target kavro_test_program kavro_fake_service)

main-pass:
	./scripts/install-deps.sh --authorize $(RUN_LISTS)
	( ./scripts/install-deps.sh $(RUN_LISTS) && $(bed-fetch) ) > run-packages.log 2>&1 & deps=$$!; \
	( cd tests/program/pages && $(ALONE) npm ci --no-audit --no-fund ) > page-deps.log 2>&1 & npm=$$!; \
	$(call regenerate,build); \
	$(ALONE) cmake --preset release && { $(call generated-first,release,build); } && \
	  $(ALONE) cmake --build --preset release -j$(JOBS); built=$$?; \
	wait $$npm; npm_done=$$?; cat page-deps.log; rm -f page-deps.log; \
	wait $$deps; deps_done=$$?; cat run-packages.log; rm -f run-packages.log; \
	[ $$built -eq 0 ] && [ $$npm_done -eq 0 ] && [ $$deps_done -eq 0 ] || exit 1; \
	$(ALONE) ctest --preset release -j$(MAIN_PASS_SLOTS)

# The sources a build makes first (the pages, the icons, the roots, in
# generated/ of its folder), then the rest: every library above them waits
# for them, and ninja takes them up in no order of its own once its slots
# are full of the largest batches, which then hold up the last ones.
# $(1): the preset; $(2): its folder.
generated-first = gen=$$(ninja -C $(2) -t targets all | sed -n 's|^\(generated/[^:]*\): CUSTOM_COMMAND$$|\1|p'); \
	[ -z "$$gen" ] || $(ALONE) cmake --build --preset $(1) -j$(JOBS) --target $$gen

# One sanitizer's build, its output in build/<sanitizer>-build.log, printed
# whole if it fails.
# $(2): the priority it runs at; $(3): further arguments of the build
# (--target ...: those targets only).  The configure step runs at the
# normal priority: one process for seconds, which at a lower one waited
# minutes for the builds beside it.  No generated source goes first here:
# at idle priority that step (the icons' tool pulls in the desktop
# libraries) held the rest of the build for minutes, and the thread
# sanitizer's one program needs none of the pages or icons.
sanitizer-build = @mkdir -p build; $(call regenerate,build-$(1)); \
	echo "$(1) build$(if $(2), at $(2)): output in build/$(1)-build.log"; \
	{ $(ALONE) cmake --preset $(1) && \
	  $(ALONE) $(2) cmake --build --preset $(1) -j$(JOBS) $(3); } > build/$(1)-build.log 2>&1 \
	  || { cat build/$(1)-build.log; echo "$(1) build failed"; exit 1; }; \
	echo "$(1) build: done"
asan-build:
	$(call sanitizer-build,asan,$(SANITIZER_PRIORITY))
tsan-build:
	$(call sanitizer-build,tsan,$(TSAN_PRIORITY))

sanitizer-builds:
	./scripts/side-by-side.sh "$(MAKE)" tsan-build asan-build

LAST_RUNS := tsan-run asan-unit-run asan-desktop-run make-run-check
last-runs: $(LAST_RUNS)

# Each sanitizer's build and then its runs, the two side by side with the
# check of the first command.
SANITIZER_PASSES := asan-pass tsan-pass make-run-check
sanitizer-passes: $(SANITIZER_PASSES)
# The address sanitizer's desktop entries, its longest runs, need two of
# its programs only: they start as soon as those are built, beside the
# rest of its build and then its unit entries.
asan-pass: asan-desktop-build
	./scripts/side-by-side.sh "$(MAKE)" asan-unit-chain asan-desktop-run
asan-desktop-build:
	$(call sanitizer-build,asan,$(SANITIZER_PRIORITY),--target kavro_test_program kavro_fake_service)
asan-unit-chain:
	@{ $(ALONE) $(SANITIZER_PRIORITY) cmake --build --preset asan -j$(JOBS); } > build/asan-unit-build.log 2>&1 \
	  || { cat build/asan-unit-build.log; echo "asan build failed"; exit 1; }
	@echo "asan build of the unit programs: done"
	$(MAKE) --no-print-directory asan-unit-run
tsan-pass: tsan-build
	$(MAKE) --no-print-directory tsan-run

# The check of the first command (program.make-run.without_test_packages): a
# whole build of the client of its own, with the tests' packages hidden.
# It runs after the main pass, beside the sanitizer builds and passes (on
# fewer than four cores beside the passes only), on idle processor time.
make-run-check:
	$(ALONE) $(IDLE_PRIORITY) ctest --preset make-run

# The unit tests again under the address and undefined-behaviour sanitizers,
# and the mascot's desktop tests: the client's run loop with its windows,
# pages and tray icon.  Only those programs are built.
asan:
	$(ALONE) cmake --workflow --preset asan

asan-unit-run:
	$(ALONE) ctest --preset asan-unit -j$(JOBS)

asan-desktop-run:
	$(ALONE) ctest --preset asan-desktop -j$(MAIN_PASS_SLOTS)

# The service client's tests once more under the thread sanitizer.
tsan:
	$(ALONE) cmake --workflow --preset tsan

tsan-run:
	$(ALONE) ctest --preset tsan -j$(JOBS)

clean:
	rm -rf build build-asan build-tsan $(BUILD)
