# Newcomer's commands: make, make test, make demo, make shell.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all bootstrap build build-asan test unit-test unit-test-asan e2e-test e2e-test-asan demo shell clean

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

unit-test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

unit-test-asan: build-asan
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

e2e-test: build
	TAMSEL_BUILD=$(abspath $(BUILD)) /usr/bin/python3 -m pytest -q tests/e2e

# The agent's command road under the sanitizers: a fault there fails the run.
e2e-test-asan: build-asan
	TAMSEL_BUILD=$(abspath $(BUILD_ASAN)) /usr/bin/python3 -m pytest -q tests/e2e

test: unit-test unit-test-asan e2e-test e2e-test-asan

demo: build
	@sim/demo $(abspath $(BUILD))

shell: build
	@sim/host shell-fresh --agent $(abspath $(BUILD))/service/tamsel

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
