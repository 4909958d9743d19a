# The two set-up commands of the README. Both install what is missing, configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)
# ctest's jobs: more than the cores, since the long tests mostly wait (on timers, child processes, their own X server)
# rather than compute; an end-to-end test counts as two (tests/CMakeLists.txt), so two cores run up to two at once
# or one beside two quick tests. Three at once on two cores was seen to starve a window manager's start.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) + 2 )))
CMAKE_FLAGS ?=
# The sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer, clang) with the fuzz targets and the tests of the
# folders that read outside bytes or run threads, and of App and Platform only the files these reach (`--target
# lf_app_rest lf_platform_rest` compiles the others). The end-to-end tests that start the built app stay in the main
# build: here they would need the whole app. Nobody edits in it, so its libraries batch as many files as the tests.
# Unoptimised: -O1 more than doubles its libraries' compile time, for tests that mostly wait; the fuzz targets' corpus
# runs as tests here without the libraries' coverage instrumentation, which only a search needs.
SAN_BUILD ?= build-san
SAN_TEST_FOLDERS ?= Platform/Foundation;YarvoKit;App/Hooks;App/Installers;App/Voice;App/Chat;App/WhatsApp;App/Crypto;App/Dictation;App/Notes;App/Integrations;App/Mail;App/Capture;App/Recap
# Each test runs in one of the two builds: the main build leaves the unit tests of these folders to the sanitizer
# build and keeps their tests that start the built app (empty: the main build runs every folder's tests as well).
MAIN_TEST_SKIP_FOLDERS ?= $(SAN_TEST_FOLDERS)
# `make fuzz` searches in a build of its own: the same sanitizers at -O1, every library instrumented for coverage, and
# only the fuzz targets and what they reach.
FUZZ_BUILD ?= build-fuzz
# `make fuzz`: seconds per target, targets run at once, and which targets (all when empty).
FUZZ_SECONDS ?= 180
FUZZ_PARALLEL ?= 1
FUZZ_TARGETS ?=

.PHONY: deps configure build run test test-main test-san bench bench-long clean san-configure san-build fuzz

deps:
	@bash tools/setup-deps.sh

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DLF_UNITY=ON "-DLF_TEST_SKIP_FOLDERS=$(MAIN_TEST_SKIP_FOLDERS)" \
	  $(CMAKE_FLAGS) >/dev/null
# The clang builds: sanitizers, a subset of App, large unity batches. $(1): tree, $(2): optimisation, then options.
CLANG_CONFIGURE = CC=clang-15 CXX=clang++-15 cmake -S . -B $(1) -G Ninja -DLF_BUILD_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(2) -gline-tables-only -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(2) -gline-tables-only -DNDEBUG" -DLF_APP_SUBSET=ON -DLF_UNITY=ON \
	  -DLF_UNITY_BATCH=16 -DLF_UNITY_BYTES=200000 $(3) >/dev/null
SAN_CONFIGURE = $(call CLANG_CONFIGURE,$(SAN_BUILD),-O0,-DLF_FUZZ=ON -DLF_FUZZ_COVERAGE=OFF \
	  "-DLF_TEST_FOLDERS=$(SAN_TEST_FOLDERS)" -DLF_TEST_APP_RUNS=OFF)
FUZZ_CONFIGURE = $(call CLANG_CONFIGURE,$(FUZZ_BUILD),-O1,-DLF_FUZZ=ON -DLF_FUZZ_COVERAGE=ON -DLF_BUILD_TESTS=OFF)

configure: deps
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)/ledgefinch

CTEST = ctest --output-on-failure -j $(TEST_JOBS) --timeout 120
# What runs beside the main build's tests: only on the time they leave to the processors (SCHED_IDLE where chrt can
# set it, else the lowest nice), its disk access too, so a test's process that wakes takes the processor at once.
IDLE_PRIORITY ?= $(shell if chrt --idle 0 true 2>/dev/null; then printf 'chrt --idle 0 '; fi)nice -n 19 \
	$(shell if ionice -c 3 true 2>/dev/null; then echo ionice -c 3; fi)
# Both builds configure at once (each configure is one process). The main build's tests mostly wait (the app under
# its own X server, timers, child processes): the sanitizer build compiles meanwhile on the processor time they leave,
# its output kept in build-san/build.log and shown once they end. The sanitizer tests run alone after both.
test: deps
	@($(SAN_CONFIGURE)) & san=$$!; $(CONFIGURE); main=$$?; wait $$san && exit $$main
	@cmake --build $(BUILD) -j $(JOBS)
	@$(IDLE_PRIORITY) cmake --build $(SAN_BUILD) -j $(JOBS) >$(SAN_BUILD)/build.log 2>&1 & san=$$!; \
	  (cd $(BUILD) && $(CTEST)); tests=$$?; \
	  wait $$san; built=$$?; echo "== $(SAN_BUILD), built beside the tests above:"; cat $(SAN_BUILD)/build.log; \
	  [ $$tests -eq 0 ] && [ $$built -eq 0 ]
	@cd $(SAN_BUILD) && $(CTEST)

# `make test` in two halves, for CI that runs them as two jobs on machines of their own: together they run the same
# tests, each once.
test-main: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && $(CTEST)

test-san: san-build
	@cd $(SAN_BUILD) && $(CTEST)

san-configure: deps
	@$(SAN_CONFIGURE)

san-build: san-configure
	@cmake --build $(SAN_BUILD) -j $(JOBS)

fuzz: deps
	@$(FUZZ_CONFIGURE)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(if $(FUZZ_TARGETS),$(addprefix fuzz_,$(FUZZ_TARGETS)),lf_fuzz_targets)
	@bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

# The benchmark programs, then the running app's short figures on private X desktops (tools/bench.sh).
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target lf_benchmarks
	@bash tools/bench.sh $(BUILD)

# The app's resident memory over a scripted session of agents' hook traffic of BENCH_MINUTES after every window once.
BENCH_MINUTES ?= 30
bench-long: build
	@bash bench/app-memory.sh $(BUILD) --traffic $(BENCH_MINUTES)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
