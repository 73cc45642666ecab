# A thin front for the CMake presets. Every target first installs the packages that it lacks.

JOBS ?= $(shell nproc)

# $(call build,PRESET)
build = cmake --preset $(1) --log-level=WARNING >/dev/null && cmake --build --preset $(1) -j $(JOBS)

.PHONY: build test lint format clean

build:
	@scripts/install-packages build
	@$(call build,release)

test:
	@scripts/install-packages test
	@$(call build,test)
	ctest --preset test -j $(JOBS)

lint:
	@scripts/install-packages lint
	@scripts/lint -j $(JOBS)

format:
	@scripts/lint --fix-format

clean:
	rm -rf build
