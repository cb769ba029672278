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

.PHONY: run test deps test-packages page-deps build main-pass sanitizer-builds last-runs \
	asan tsan asan-unit-run asan-desktop-run tsan-run make-run-check clean

deps:
	./scripts/install-deps.sh packages-build.txt

test-packages:
	./scripts/install-deps.sh $(notdir $(wildcard scripts/packages-*.txt))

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
# the page tests' npm install runs beside the build.  Then the two
# sanitizer builds, side by side, each with a log of its own, printed
# whole if one fails.  On fewer than four cores they start with the
# release build instead, on idle processor time only (SCHED_IDLE), and
# fill the cores the main pass leaves idle while its entries wait on
# their programs; on more cores that idle time is not free, and they
# would slow the main pass as much as they gain.
# The sanitizer passes come last, side by side: each is bound by one long
# program (a test program under the thread sanitizer, the window or mascot
# entries under the address sanitizer), and each prints its output whole
# when it ends (scripts/side-by-side.sh); the check of the first command
# fills the cores they leave.
#
# Each step's own build and ctest get the whole machine (-j$(JOBS)) and no
# jobserver of this make: MAKEFLAGS is cleared for them.  No step passes
# -j to a make of its own, so `make -jN test` keeps one jobserver.
#
# The main pass's ctest holds half as many processors again as there are
# cores (MAIN_PASS_SLOTS), on four cores or more.  An entry's PROCESSORS
# is what it may keep busy at its peak; on average its programs wait far
# more than they run (the test bed's daemons on their leases and the
# programs on each other, the service's late answers, the web processes
# between steps), so that with one slot per core most cores stay idle
# while every slot is taken: a bed or road entry keeps a small part of
# one processor busy, a desktop or page entry well under its two.  The
# sanitizer passes keep one slot per core: they run beside each other.
# Where SCHED_IDLE is refused (a container's seccomp profile), the lowest
# nice level comes nearest.
IDLE_PRIORITY := $(shell chrt --idle 0 true 2>/dev/null && echo chrt --idle 0 || echo nice -n 19)
SANITIZERS_BESIDE := $(shell [ $(JOBS) -lt 4 ] && echo yes)
SANITIZER_PRIORITY := $(if $(SANITIZERS_BESIDE),$(IDLE_PRIORITY))
MAIN_PASS_SLOTS := $(if $(SANITIZERS_BESIDE),$(JOBS),$(shell echo $$(( $(JOBS) * 3 / 2 ))))
ALONE := env MAKEFLAGS= MFLAGS=

test: test-packages
ifeq ($(SANITIZERS_BESIDE),yes)
	./scripts/side-by-side.sh "$(MAKE)" main-pass sanitizer-builds
else
	$(MAKE) main-pass
	$(MAKE) sanitizer-builds
endif
	./scripts/side-by-side.sh "$(MAKE)" $(LAST_RUNS)

main-pass:
	( cd tests/program/pages && $(ALONE) npm ci --no-audit --no-fund ) > page-deps.log 2>&1 & npm=$$!; \
	$(call regenerate,build); \
	$(ALONE) cmake --preset release && $(ALONE) cmake --build --preset release -j$(JOBS); built=$$?; \
	wait $$npm; npm_done=$$?; cat page-deps.log; rm -f page-deps.log; \
	[ $$built -eq 0 ] && [ $$npm_done -eq 0 ] || exit 1; \
	$(ALONE) ctest --preset release -j$(MAIN_PASS_SLOTS)

sanitizer-builds:
	@mkdir -p build
	@$(call regenerate,build-tsan); $(call regenerate,build-asan)
	@echo "sanitizer builds$(if $(SANITIZERS_BESIDE), on idle processor time): output in build/tsan-build.log and build/asan-build.log"
	@pids=; for s in tsan asan; do \
	  { $(ALONE) $(SANITIZER_PRIORITY) cmake --preset $$s && $(ALONE) $(SANITIZER_PRIORITY) cmake --build --preset $$s -j$(JOBS); } \
	    > build/$$s-build.log 2>&1 & pids="$$pids $$!"; \
	done; failed=; \
	for p in $$pids; do wait $$p || failed=1; done; \
	if [ -n "$$failed" ]; then cat build/tsan-build.log build/asan-build.log; echo "sanitizer builds failed"; exit 1; fi
	@echo "sanitizer builds: done"

LAST_RUNS := tsan-run asan-unit-run asan-desktop-run make-run-check
last-runs: $(LAST_RUNS)

# The check of the first command (program.make-run.without_test_packages): a
# whole build of the client of its own, with the tests' packages hidden.
# It comes last, beside the sanitizer passes, on idle processor time:
# each of those is bound by one long program and leaves most cores idle.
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
	$(ALONE) ctest --preset asan-desktop -j$(JOBS)

# The service client's tests once more under the thread sanitizer.
tsan:
	$(ALONE) cmake --workflow --preset tsan

tsan-run:
	$(ALONE) ctest --preset tsan -j$(JOBS)

clean:
	rm -rf build build-asan build-tsan $(BUILD)
