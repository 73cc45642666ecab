# A thin front for the CMake presets. Every target first installs the packages that it lacks.

JOBS ?= $(shell nproc)

# $(call build,PRESET)
build = cmake --preset $(1) --log-level=WARNING >/dev/null && cmake --build --preset $(1) -j $(JOBS)

.PHONY: build run test lint arm fuzz bench soak format clean

build:
	@scripts/install-packages build
	@$(call build,release)

# make run CONFIG=file takes that store file in place of examples/syscfg.
run:
	@scripts/install-packages run
	@$(call build,release)
	@scripts/run build/release/bin build/run $(if $(CONFIG),"$(CONFIG)")

test:
	@scripts/install-packages test
	@$(call build,test)
	ctest --preset test -j $(JOBS)

lint:
	@scripts/install-packages lint
	@scripts/lint -j $(JOBS)

arm:
	@scripts/install-packages arm
	@$(call build,arm)
	ctest --preset arm -j $(JOBS)

# make fuzz SECONDS=600 gives each fuzzer that long; FUZZERS=names chooses among them.
fuzz:
	@scripts/install-packages fuzz
	@$(call build,fuzz)
	@scripts/fuzz -j $(JOBS) $(if $(SECONDS),-s $(SECONDS)) $(FUZZERS)

bench:
	@scripts/install-packages bench
	@$(call build,release) --target all bench
	@build/release/bin/bench build/release/bin calls forwarding listeners press idle

soak:
	@scripts/install-packages build
	@$(call build,release) --target all bench
	@build/release/bin/bench build/release/bin soak

format:
	@scripts/lint --fix-format

clean:
	rm -rf build
