# Thin wrapper over the CMake presets.
PRESET ?= release

.PHONY: all build test asan demo bench clean install

all: build

build:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

asan:
	$(MAKE) test PRESET=asan

demo: build
	@sh examples/demo.sh build/$(PRESET)

bench: build
	sh bench/run.sh build/$(PRESET)

clean:
	rm -rf build demo
