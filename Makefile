# The README's entry points. Each target installs what it needs first, so that it works on a
# fresh Debian machine as root.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run demo test test-linux test-page test-windows release release-check bench fuzz \
        format clean

all: build

deps:
	scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/install-deps.sh display
	scripts/run-app.sh $(BUILD_DIR)

# The whole flow in the real window with the fakes behind it: the user presses, or, without a
# display, it drives itself on a virtual one and saves screenshots to $(BUILD_DIR)/demo. DOCS=1
# also refreshes the README's copies in docs/demo.
DOCS ?=
demo: build
	scripts/install-deps.sh display test
	DOCS=$(DOCS) scripts/demo.sh $(BUILD_DIR)

test: build
	scripts/install-deps.sh display test bench
	scripts/install-page-test-deps.sh
	scripts/install-pwsh.sh $(BUILD_DIR)/tools
	cd $(BUILD_DIR) && ctest --output-on-failure -j 2
	$(MAKE) test-windows

# The Windows build (MinGW-w64) and every suite under Wine, in build-windows.
test-windows: deps
	scripts/install-deps.sh windows
	scripts/test-windows.sh build-windows

# The programs we ship, for Linux and Windows, into dist/: stripped, each with its debug file
# beside it, and SHA256SUMS. Built in build-release/ from the commit checked out. velmora-gui.exe
# is signed when the environment names a certificate (VELMORA_SIGN_PKCS12, or VELMORA_SIGN_CERT
# and VELMORA_SIGN_KEY; see the README), and ships unsigned, saying so, when it does not.
release: deps
	scripts/install-deps.sh windows release
	scripts/release.sh build-release dist

# Two release builds of this commit in two fresh clones, each with its own Windows libraries,
# must give the same bytes. Not part of `test`: it builds everything twice.
release-check: deps
	scripts/install-deps.sh windows release
	scripts/release-check.sh

bench: build
	scripts/install-deps.sh display bench
	scripts/run-benchmarks.sh $(BUILD_DIR)

# Every fuzz target under libFuzzer and the sanitizers, FUZZ_SECONDS (default 60) each.
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/install-deps.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh build-fuzz

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
