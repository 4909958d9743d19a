# The two set-up commands of the README. Both install what is missing, configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench clean

deps:
	@bash tools/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)/ledgefinch

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 120

bench: build
	@bash tools/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
