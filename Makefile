# The two commands a new user runs: `make run` and `make test`. Both set up the machine first.
PRESET ?= default
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)

.PHONY: setup configure build test run fuzz clean

setup:
	@bash scripts/setup

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/test $(BUILD)

run: build
	@bash scripts/run $(BUILD)

fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@bash scripts/fuzz build/fuzz

clean:
	rm -rf build
