# Thin wrapper over CMake: everything is built into build/.
BUILD ?= build
JOBS  ?= $(shell nproc)
CTEST_ARGS ?=
PREFIX ?= /usr/local

# Quiet by default: CMake's progress lines, no make chatter. V=1 shows every
# command and the sub-builds' whole log.
ifeq ($(V),1)
BUILD_FLAGS := --verbose
else
MAKEFLAGS += --no-print-directory
endif

.PHONY: all deps configure run test coverage bench sanitize clean install package format check-format

all: configure
	@cmake --build $(BUILD) -j$(JOBS) $(BUILD_FLAGS)

# make install PREFIX=P: dorbo-sim, mkflash, the firmware, the samples, the SDK
# and its CMake package, manual pages, bash completion (see cmake/Install.cmake).
install: all
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/dorbo_VERSION_ARCH.deb.
package: all
	@cd $(BUILD) && cpack --config CPackConfig.cmake

deps:
	@./scripts/install-deps.sh

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The sample applications in the two places the app finder looks.
RUN_APPS ?= $(BUILD)/sdk/apps/hello/hello.elf $(BUILD)/sdk/apps/game/snake.elf

run: all
	@$(BUILD)/sim/dorbo-sim $(foreach app,$(RUN_APPS),--app $(app)) $(RUN_ARGS)

# The C and C++ sources as the tree's .clang-format lays them out (CI checks it).
format: deps
	@scripts/check-format.sh --fix

check-format: deps
	@scripts/check-format.sh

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
	@cmake --build $(BUILD) --target bench-python

# The whole suite with the host code under ASan and UBSan, in a build folder
# of its own; the firmware image is built as always.
SANITIZE_BUILD ?= build-sanitize
CCACHE := $(shell command -v ccache 2>/dev/null)
# Freed blocks held for use-after-free checks: 16 MiB, not 256, so that the
# hostile-input test's bound on resident memory measures the emulator.
# The window draws without OpenGL: Mesa's driver is unloaded before the leak
# check, so its leaks have no name a suppression could match.
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=16 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0

sanitize: deps
	@[ -f $(SANITIZE_BUILD)/CMakeCache.txt ] || cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DDORBO_SANITIZE=ON $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j$(JOBS) $(CTEST_ARGS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
