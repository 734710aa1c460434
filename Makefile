# Newcomer's commands: make, make test, make demo, make shell.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc)
# make fuzz: seconds per target and targets at a time; corpus and crashes stay in BUILD_FUZZ/fuzz.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 6

.PHONY: all bootstrap build build-asan build-fuzz test unit-test unit-test-asan e2e-test e2e-test-asan fuzz-test \
	fuzz demo shell clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD_ASAN)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON

build: bootstrap $(BUILD)/build.ninja
	ninja -C $(BUILD)

build-asan: bootstrap $(BUILD_ASAN)/build.ninja
	ninja -C $(BUILD_ASAN)

$(BUILD_FUZZ)/build.ninja: | bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_FUZZ=ON

build-fuzz: bootstrap $(BUILD_FUZZ)/build.ninja
	ninja -C $(BUILD_FUZZ) fuzz_targets

unit-test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

unit-test-asan: build-asan
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

e2e-test: build
	TAMSEL_BUILD=$(abspath $(BUILD)) /usr/bin/python3 -m pytest -q tests/e2e

# The agent's command road under the sanitizers: a fault there fails the run.
e2e-test-asan: build-asan
	TAMSEL_BUILD=$(abspath $(BUILD_ASAN)) /usr/bin/python3 -m pytest -q tests/e2e

# Every fuzz target for 20 s from the checked-in seeds, about a minute in all.
fuzz-test: build-fuzz
	tests/fuzz/run --build $(BUILD_FUZZ) --seconds 20 --minutes 1

fuzz: build-fuzz
	tests/fuzz/run --build $(BUILD_FUZZ) --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) --keep

test: unit-test unit-test-asan e2e-test e2e-test-asan fuzz-test

demo: build
	@sim/demo $(abspath $(BUILD))

shell: build
	@sim/host shell-fresh --agent $(abspath $(BUILD))/service/tamsel

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
