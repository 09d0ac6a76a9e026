# Wraps CMake. `make run` starts the show in this terminal; `make test` builds and runs every test.
BUILD ?= build
SANITIZED ?= build-sanitized
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all run run-window test bench snapshots clean

all:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: all
	@$(BUILD)/hosts/terminal/talven

run-window: all
	@$(BUILD)/hosts/window/talven-window

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	$(CMAKE) -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DTALVEN_SANITIZE=ON -DTALVEN_BENCH=OFF
	$(CMAKE) --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS)

bench: all
	for b in $(BUILD)/bench/*/talven_bench_*; do $$b; done

snapshots: all
	$(BUILD)/tools/snapshot --all docs

clean:
	rm -rf $(BUILD) $(SANITIZED)
