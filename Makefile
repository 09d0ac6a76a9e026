# Wraps CMake. `make run` starts the show in this terminal; `make test` builds and runs every test.
BUILD ?= build
SANITIZED ?= build-sanitized
CLANG ?= build-clang
BENCH ?= build-bench
FUZZ_SECONDS ?= 20
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all run run-window test test-sanitized test-clang bench snapshots clean

# The programs alone need only a compiler, CMake and libpng (and SDL2 for the window).
all:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTALVEN_TESTS=OFF -DTALVEN_BENCH=OFF
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The show's own exit status (130 after Ctrl-C, 1 when the file was not written) is not
# make's failure: the show has said what there is to say.
run: all
	@$(BUILD)/hosts/terminal/talven || true

run-window: all
	@$(BUILD)/hosts/window/talven-window || true

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer; then, where clang is
# installed, the whole tree built with clang too and the key decoder's fuzzer run for a while.
test: test-sanitized test-clang

test-sanitized:
	$(CMAKE) -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DTALVEN_SANITIZE=ON -DTALVEN_BENCH=OFF
	$(CMAKE) --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS)

test-clang:
	@if command -v clang++ >/dev/null; then \
	  $(CMAKE) -S . -B $(CLANG) -DCMAKE_CXX_COMPILER=clang++ -DTALVEN_FUZZ=ON && \
	  $(CMAKE) --build $(CLANG) -j $(JOBS) && \
	  mkdir -p $(CLANG)/fuzz-corpus && \
	  $(CLANG)/tests/terminal/talven_fuzz_keys -max_total_time=$(FUZZ_SECONDS) -dict=tests/terminal/fuzz_keys.dict $(CLANG)/fuzz-corpus \
	    2>$(CLANG)/fuzz.log && echo "fuzzer: $$(tail -1 $(CLANG)/fuzz.log)"; \
	else echo "clang++ not installed: clang build and fuzzing skipped"; fi

bench:
	$(CMAKE) -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DTALVEN_TESTS=OFF -DTALVEN_BENCH=ON
	$(CMAKE) --build $(BENCH) -j $(JOBS)
	for b in $(BENCH)/bench/*/talven_bench_*; do $$b; done

snapshots: all
	$(BUILD)/tools/snapshot --all docs
	$(BUILD)/tools/snapshot --movie docs/show.gif

clean:
	rm -rf $(BUILD) $(SANITIZED) $(CLANG) $(BENCH)
