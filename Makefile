# Thin wrapper over CMake: everything is built into build/.
BUILD ?= build
JOBS  ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps configure run test coverage bench clean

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

# The system tests with every board they make watched (their fixture honours
# DORBO_COVERAGE): one lcov tracefile of the firmware's and the applications'
# lines (system.info), of which genhtml shows the sources in this tree (the
# toolchain's libraries have no sources here).
COVERAGE := $(abspath $(BUILD))/coverage
coverage: all
	@rm -rf $(COVERAGE) && mkdir -p $(COVERAGE)
	@cd $(BUILD) && DORBO_COVERAGE=$(COVERAGE)/system.info ctest -L '^system$$' --output-on-failure -j$(JOBS) $(CTEST_ARGS)
	@lcov --quiet --extract $(COVERAGE)/system.info '$(CURDIR)/*' -o $(COVERAGE)/sources.info
	@genhtml --quiet --demangle-cpp --prefix $(CURDIR) -o $(COVERAGE) $(COVERAGE)/sources.info
	@echo "Coverage: $(COVERAGE)/index.html"

bench: coverage
	@cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)
