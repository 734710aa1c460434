# Newcomer's commands: make, make test, make demo, make shell.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
# The one job budget of every build and test step: JOBS=N, or make's own -jN; one per core unless
# given. Ninja, ctest, the end-to-end workers and the fuzz targets at a time all keep within it.
MAKE_J      = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
JOBS       ?= $(or $(MAKE_J),$(shell nproc))
E2E_JOBS   ?= $(JOBS)
# make fuzz: seconds per target and targets at a time (at most 6); corpus and crashes stay in
# BUILD_FUZZ/fuzz.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= $(shell j=$(JOBS); echo $$(( j < 6 ? j : 6 )))
# make faults: every case of the fault matrix; 20 runs every twentieth case of each kind of fault.
FAULT_EVERY  ?= 1
# Ninja's jobs.
NINJA_JOBS ?= -j $(JOBS)
# make shell KEEP=1: the host root stays when the shell is left.
KEEP       ?=

PYTEST = /usr/bin/python3 -m pytest

.PHONY: all bootstrap build build-asan build-fuzz e2e-programs e2e-programs-asan test unit-test unit-test-asan \
	e2e-test e2e-test-asan fuzz-test agent run-unit-test run-unit-test-asan run-e2e-test run-e2e-test-asan run-fuzz-test run-fault-test \
	run-fault-sample fuzz faults demo shell clean

all: build

bootstrap:
	@scripts/bootstrap

# Debug information is line tables only (-g1): backtraces and sanitizer reports keep their files and
# lines, and a tree builds in about two thirds of the time full information takes. The sanitizer tree
# is optimised a little, as the sanitizers advise: its tests run faster, and it builds no slower.
RELEASE_FLAGS   = -O2 -g1 -DNDEBUG
SANITIZER_FLAGS = -O1 -g1
RELEASE_TREE    = -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(RELEASE_FLAGS)" \
	"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(RELEASE_FLAGS)"

$(BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD) -G Ninja $(RELEASE_TREE)

$(BUILD_ASAN)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=$(SANITIZER_FLAGS)" \
		"-DCMAKE_CXX_FLAGS_DEBUG=$(SANITIZER_FLAGS)" -DTAMSEL_SANITIZE=ON

build: bootstrap $(BUILD)/build.ninja
	ninja -C $(BUILD) $(NINJA_JOBS)

# The agent alone, without the tests: $(BUILD)/service/tamsel.
agent: bootstrap $(BUILD)/build.ninja
	ninja -C $(BUILD) $(NINJA_JOBS) tamsel

build-asan: bootstrap $(BUILD_ASAN)/build.ninja
	ninja -C $(BUILD_ASAN) $(NINJA_JOBS)

$(BUILD_FUZZ)/build.ninja: | bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja $(RELEASE_TREE) -DTAMSEL_FUZZ=ON

build-fuzz: bootstrap $(BUILD_FUZZ)/build.ninja
	ninja -C $(BUILD_FUZZ) $(NINJA_JOBS) fuzz_targets

# What the end-to-end and fault runs need of a tree: the agent, the test programs and stand-ins, the
# keystore (made at configure time). make test starts those runs once these are built.
e2e-programs: bootstrap $(BUILD)/build.ninja
	ninja -C $(BUILD) $(NINJA_JOBS) e2e_programs

e2e-programs-asan: bootstrap $(BUILD_ASAN)/build.ninja
	ninja -C $(BUILD_ASAN) $(NINJA_JOBS) e2e_programs

# The runs alone, on trees already built: make test schedules them.
run-unit-test:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run-unit-test-asan:
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# Every test on its own host and controller, E2E_JOBS at a time; the slowest are named at the end.
run-e2e-test:
	TAMSEL_BUILD=$(abspath $(BUILD)) $(PYTEST) -q -n $(E2E_JOBS) --dist loadgroup --durations=15 tests/e2e

# The agent's command road under the sanitizers: a fault there fails the run.
run-e2e-test-asan:
	TAMSEL_BUILD=$(abspath $(BUILD_ASAN)) $(PYTEST) -q -n $(E2E_JOBS) --dist loadgroup --durations=15 tests/e2e

# The fault matrix and the power-loss steps, every FAULT_EVERYth case of each kind, E2E_JOBS hosts at a
# time; the counts of each command and fault are tabled at the end.
run-fault-test:
	TAMSEL_BUILD=$(abspath $(BUILD)) $(PYTEST) -q -n $(E2E_JOBS) --dist loadgroup --durations=5 \
		--every $(FAULT_EVERY) tests/faults

# A fixed sample of it for make test: every twentieth case of each kind, and each kind's first.
run-fault-sample:
	@$(MAKE) --no-print-directory run-fault-test FAULT_EVERY=20

# Every fuzz target for 20 s from the checked-in seeds, FUZZ_JOBS at a time.
run-fuzz-test:
	tests/fuzz/run --build $(BUILD_FUZZ) --seconds 20 --jobs $(FUZZ_JOBS)

unit-test: build
	@$(MAKE) --no-print-directory run-unit-test

unit-test-asan: build-asan
	@$(MAKE) --no-print-directory run-unit-test-asan

e2e-test: e2e-programs
	@$(MAKE) --no-print-directory run-e2e-test

e2e-test-asan: e2e-programs-asan
	@$(MAKE) --no-print-directory run-e2e-test-asan

# Every fuzz target for 20 s, about a minute in all.
fuzz-test: build-fuzz
	tests/fuzz/run --build $(BUILD_FUZZ) --seconds 20 --minutes 1 --jobs $(JOBS)

fuzz: build-fuzz
	tests/fuzz/run --build $(BUILD_FUZZ) --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) --keep

faults: e2e-programs
	@$(MAKE) --no-print-directory run-fault-test

# Builds, then every run side by side within JOBS; ends with one line per stage and its wall time.
test: bootstrap
	@MAKE="$(MAKE)" scripts/test-stages --jobs $(JOBS) --logs $(BUILD)-logs

# The agent and the build's keystore (made at configure time) are all the demo needs built.
demo: agent
	@sim/demo $(abspath $(BUILD))

# The agent and its build's keystore (the bundle medium's signing keys) on a fresh host.
shell: agent
	@sim/host shell-fresh --agent $(abspath $(BUILD))/service/tamsel --controller \
		--keystore $(abspath $(BUILD))/keystore/private $(if $(KEEP),--keep)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD)-logs
