# Thin wrapper over CMake: everything is built into build/.
BUILD ?= build
JOBS  ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps configure run test bench clean

all: configure
	@cmake --build $(BUILD) -j$(JOBS)

deps:
	@./scripts/install-deps.sh

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The sample applications in the two places the app finder looks.
RUN_APPS ?= $(BUILD)/sdk/apps/hello/hello.elf $(BUILD)/sdk/apps/game/snake.elf

run: all
	@$(BUILD)/sim/dorbo-sim $(foreach app,$(RUN_APPS),--app $(app)) $(RUN_ARGS)

test: all
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) $(CTEST_ARGS)

bench: all
	@cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)
