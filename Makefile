# Wraps CMake. `make run` starts the show in this terminal; `make test` builds and runs every test.
# Each first installs the Debian packages it needs that are not installed yet (tools/setup.sh;
# `make ... SETUP=true` skips that).
BUILD ?= build
SANITIZED ?= build-sanitized
CLANG ?= build-clang
BENCH ?= build-bench
WEB ?= build-web
PORT ?= 8070
FUZZ_SECONDS ?= 20
JOBS ?= $(shell nproc)
CMAKE ?= cmake
SETUP ?= tools/setup.sh
PREFIX ?= /usr/local
DESTDIR ?=

# A user's build: optional parts that are missing are left out, and warnings are only warnings.
RELEASE = -DCMAKE_BUILD_TYPE=Release -DTALVEN_TESTS=OFF -DTALVEN_BENCH=OFF -DTALVEN_WERROR=OFF
# The project's own test builds: every part the tests need must be there, and warnings are errors.
STRICT = -DTALVEN_REQUIRE_ALL=ON -DTALVEN_WERROR=ON

.PHONY: all quiet-all run run-window install package test test-sanitized test-clang bench snapshots clean \
        setup-run setup-window setup-package setup-test setup-bench web run-web setup-web \
        test-fresh setup-fresh test-cross setup-cross

# Every target runs its builds with -j itself, and two package installations must not overlap.
.NOTPARALLEL:

# The programs alone need only a compiler and CMake; libpng and SDL2 add talven-window.
all: setup-run
	$(CMAKE) -S . -B $(BUILD) $(RELEASE) -DTALVEN_REQUIRE_ALL=OFF
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The same build for `make run` and `make run-window`, which says nothing unless it fails (then
# the end of its output, all of which is in $(BUILD)/build.log): on a built tree the show is
# the first thing on the screen.
quiet-all:
	@mkdir -p $(BUILD)
	@test -x $(BUILD)/hosts/terminal/talven || echo "Building the show (the output goes to $(BUILD)/build.log)"
	@{ $(CMAKE) -S . -B $(BUILD) $(RELEASE) -DTALVEN_REQUIRE_ALL=OFF && $(CMAKE) --build $(BUILD) -j $(JOBS); } \
	  >$(BUILD)/build.log 2>&1 || { tail -n 30 $(BUILD)/build.log; echo "The build failed; its output is in $(BUILD)/build.log"; exit 1; }

# The show's own exit status (130 after Ctrl-C, 1 when the file was not written) is not
# make's failure: the show has said what there is to say.
run: setup-run quiet-all
	@$(BUILD)/hosts/terminal/talven || true

run-window: setup-window quiet-all
	@$(BUILD)/hosts/window/talven-window || true

# Installs what the last build built (building it first if there is none), under PREFIX, into
# DESTDIR when it is given.
install:
	@test -f $(BUILD)/CMakeCache.txt || $(MAKE) --no-print-directory all
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages (debian/): dpkg-buildpackage builds the source package and the binary
# packages talven, talven-window and talven-serve (with their -dbgsym packages) and talven-web
# (the web page, built with emscripten) in a copy of this tree under $(BUILD)/package/, without
# running the tests (`make test` does); the binary packages are copied here.
package: setup-package
	tools/package.sh $(BUILD)/package $(JOBS)
	rm -f talven_*.deb talven-*_*.deb
	cp $(BUILD)/package/*.deb .
	@ls talven_*.deb talven-*_*.deb

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer (those that need an X display
# start Xvfb, and must here; the one that needs root is counted as not run without it); then the
# whole tree built with clang too and the key decoder's, the telnet input's and the whole caller's
# fuzzers run for a while (an input that breaks one is kept in the clang build's folder, as
# crash-...; one that takes more memory than it may, as oom-...).
test: test-sanitized test-clang

test-sanitized: setup-test
	$(CMAKE) -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DTALVEN_SANITIZE=ON -DTALVEN_BENCH=OFF $(STRICT)
	$(CMAKE) --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && TALVEN_NEED_DISPLAY=1 ctest --output-on-failure -j $(JOBS)

test-clang: setup-test
	@command -v clang++ >/dev/null || \
	  { echo "clang++ not found: apt-get install clang libclang-rt-dev (tools/setup.sh test)"; exit 1; }
	$(CMAKE) -S . -B $(CLANG) -DCMAKE_CXX_COMPILER=clang++ -DTALVEN_FUZZ=ON $(STRICT)
	$(CMAKE) --build $(CLANG) -j $(JOBS)
	mkdir -p $(CLANG)/fuzz-corpus
	$(CLANG)/tests/terminal/talven_fuzz_keys -max_total_time=$(FUZZ_SECONDS) -dict=tests/terminal/fuzz_keys.dict \
	  -artifact_prefix=$(CLANG)/ \
	  $(CLANG)/fuzz-corpus 2>$(CLANG)/fuzz.log || { tail -40 $(CLANG)/fuzz.log; exit 1; }
	@echo "fuzzer: $$(tail -1 $(CLANG)/fuzz.log)"
	mkdir -p $(CLANG)/fuzz-telnet-corpus
	$(CLANG)/tests/serve/talven_fuzz_telnet -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(CLANG)/ \
	  $(CLANG)/fuzz-telnet-corpus 2>$(CLANG)/fuzz-telnet.log || { tail -40 $(CLANG)/fuzz-telnet.log; exit 1; }
	@echo "telnet fuzzer: $$(tail -1 $(CLANG)/fuzz-telnet.log)"
	mkdir -p $(CLANG)/fuzz-caller-corpus
	$(CLANG)/tests/serve/talven_fuzz_caller -max_total_time=$(FUZZ_SECONDS) -dict=tests/serve/fuzz_caller.dict \
	  -rss_limit_mb=1024 -malloc_limit_mb=64 -artifact_prefix=$(CLANG)/ \
	  $(CLANG)/fuzz-caller-corpus tests/serve/fuzz_caller_seeds 2>$(CLANG)/fuzz-caller.log || { tail -40 $(CLANG)/fuzz-caller.log; exit 1; }
	@echo "caller fuzzer: $$(tail -1 $(CLANG)/fuzz-caller.log)"
	mkdir -p $(CLANG)/fuzz-site-path-corpus
	$(CLANG)/tests/serve/talven_fuzz_site_path -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(CLANG)/ \
	  $(CLANG)/fuzz-site-path-corpus 2>$(CLANG)/fuzz-site-path.log || { tail -40 $(CLANG)/fuzz-site-path.log; exit 1; }
	@echo "site path fuzzer: $$(tail -1 $(CLANG)/fuzz-site-path.log)"

# The README's commands on a Debian made fresh for the purpose, DIST=bookworm (12) or trixie (13),
# and the package installed on another (tools/test-fresh.sh; not part of `make test`: it downloads
# some 2 GB and takes a while). It needs root for mmdebstrap and its mounts; FRESH_DIR=... for its
# work folder.
DIST ?= bookworm
test-fresh: setup-fresh
	@if [ "$$(id -u)" -eq 0 ]; then FRESH_DIR="$(FRESH_DIR)" DIST=$(DIST) JOBS=$(JOBS) tools/test-fresh.sh; \
	 else sudo FRESH_DIR="$(FRESH_DIR)" DIST=$(DIST) JOBS=$(JOBS) tools/test-fresh.sh; fi

# The programs and the tests built for another processor, ARCH=arm64, s390x or i386, and the
# tests run there under qemu-user, with talven's TALVEN.APP compared with the native one's
# (tools/test-cross.sh; not part of `make test`). The Debian 12 tree it builds in is made once and
# kept under TALVEN_CACHE (some 1.7 GB each, its builds included). It needs root, as test-fresh
# does.
ARCH ?= arm64
TALVEN_CACHE ?= $(HOME)/.cache/talven
test-cross: setup-cross
	@if [ "$$(id -u)" -eq 0 ]; then JOBS=$(JOBS) TALVEN_CACHE="$(TALVEN_CACHE)" tools/test-cross.sh $(ARCH); \
	 else sudo JOBS=$(JOBS) TALVEN_CACHE="$(TALVEN_CACHE)" tools/test-cross.sh $(ARCH); fi

bench: setup-bench
	$(CMAKE) -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DTALVEN_TESTS=OFF -DTALVEN_BENCH=ON -DTALVEN_REQUIRE_ALL=ON
	$(CMAKE) --build $(BENCH) -j $(JOBS)
	for b in $(BENCH)/bench/*/talven_bench_*; do $$b; done

# The show in a web page, in $(WEB)/site/: emscripten's build, with the art compiler of a native one.
# The compiler and linker flags of the environment are the machine's (a Debian package build's
# hardening, which WebAssembly has no runtime for), not the page's.
web: setup-web
	$(CMAKE) -S . -B $(WEB)/native $(RELEASE) && $(CMAKE) --build $(WEB)/native --target artc -j $(JOBS)
	env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS NODE_PATH=/usr/share/nodejs \
	  emcmake $(CMAKE) -S . -B $(WEB) -DCMAKE_BUILD_TYPE=Release -DTALVEN_ARTC=$(abspath $(WEB))/native/tools/artc
	NODE_PATH=/usr/share/nodejs $(CMAKE) --build $(WEB) -j $(JOBS)

run-web: web
	node tests/web/serve.js $(WEB)/site $(PORT)

snapshots: setup-window all
	$(BUILD)/tools/snapshot --all docs
	$(BUILD)/tools/snapshot --movie docs/show.gif --min-delay 2

# The Debian packages each kind of build needs; nothing is installed that is there already.
setup-run setup-window setup-package setup-test setup-bench setup-web setup-fresh setup-cross:
	@$(SETUP) $(@:setup-%=%)

clean:
	rm -rf $(BUILD) $(SANITIZED) $(CLANG) $(BENCH) $(WEB)
