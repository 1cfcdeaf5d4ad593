# Thin wrapper over the CMake presets.
PRESET ?= release

.PHONY: all deps build test asan tsan exhaustive demo bench clean install windows-dist

all: build

# The Debian packages that the build lacks, installed (or the command to install them
# printed) before anything is configured.
deps:
	@sh tools/deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

asan:
	$(MAKE) test PRESET=asan

# ThreadSanitizer over the tests that run threads: the scan, the workers, the progress
# line and whole runs (those labelled `threads` in tests/CMakeLists.txt).
tsan:
	$(MAKE) test PRESET=tsan

# Every positive float through ES8.2, every coordinate through F10.5, against the C
# library (`make test` checks every 1000th of them). THREADS=N limits the threads.
exhaustive: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target fields_exhaustive
	build/$(PRESET)/tests/fields_exhaustive $(if $(THREADS),--threads $(THREADS))

demo: build
	@sh examples/demo.sh build/$(PRESET)

# tolvane-2, plotgen and the man pages under $(PREFIX)/bin and $(PREFIX)/share/man,
# from a build of their own without the tests and the benchmarks.
PREFIX ?= /usr/local
install:
	@sh tools/deps.sh install
	cmake --preset install
	cmake --build --preset install
	cmake --install build/install --prefix $(PREFIX)

bench: build
	sh bench/run.sh build/$(PRESET)

# The Windows release zip, cross-compiled: build/windows/tolvane-2-X.Y.Z-windows-x86_64.zip
windows-dist:
	cmake --preset windows
	cmake --build --preset windows --target windows-dist

clean:
	rm -rf build demo
