# make run   - install what is missing, build and start the client
# make test  - install what is missing, build and run every test
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: run test deps test-deps build build-asan unit asan tsan clean

deps:
	./scripts/install-deps.sh packages-build.txt

test-deps:
	./scripts/install-deps.sh $(notdir $(wildcard scripts/packages-*.txt))
	cd tests/pages && npm ci --no-audit --no-fund

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/kavro

test: test-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	$(MAKE) tsan
	$(MAKE) asan

# The unit tests again under the address and undefined-behaviour sanitizers,
# and the mascot's desktop tests: the client's run loop with its windows,
# pages and tray icon.
asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -L unit
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -R '^desktop\.pet\.'

# The service client's tests once more under the thread sanitizer.
tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target kavro_api_tests
	TSAN_OPTIONS=halt_on_error=1 ./$(TSAN_BUILD)/tests/kavro_api_tests

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
