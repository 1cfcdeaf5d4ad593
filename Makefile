# Thin wrapper over the CMake presets.
PRESET ?= release

.PHONY: all build test asan tsan exhaustive demo bench clean install windows-dist

all: build

build:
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
exhaustive:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target fields_exhaustive
	build/$(PRESET)/tests/fields_exhaustive $(if $(THREADS),--threads $(THREADS))

demo: build
	@sh examples/demo.sh build/$(PRESET)

# tolvane-2, plotgen and the man page under $(PREFIX)/bin and $(PREFIX)/share/man.
PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

bench: build
	sh bench/run.sh build/$(PRESET)

# The Windows release zip, cross-compiled: build/windows/tolvane-2-X.Y.Z-windows-x86_64.zip
windows-dist:
	cmake --preset windows
	cmake --build --preset windows --target windows-dist

clean:
	rm -rf build demo
