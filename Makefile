# Quick start: `make run` and `make test`. Both install what is missing first.
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The simulator's demo module for `make run`, and its port: by default where
# the console will send (its saved 目标端口; 1080 at a first start), 1080 for
# the screenshots.
SIM_ACCOUNT ?= 00005
SIM_PASSWORD ?= norvik
SIM_PORT ?=
SHOT_PORT = $(or $(SIM_PORT),1080)

# CI builds treat warnings as errors: CMake reads CI at every configure
# (NORVIK_WERROR=AUTO), and a change of CI configures the build folder again.
space := $() $()
CONFIGURED := $(BUILD_DIR)/.configured-ci-$(if $(CI),$(subst /,_,$(subst $(space),_,$(CI))),unset)

# Debian packages that building needs (the tests' programs are built too;
# dpkg-dev gives the hardening flags).
BUILD_PACKAGES := cmake g++ make pkg-config qt6-base-dev libgtest-dev libgmock-dev dpkg-dev
BUILD_PACKAGES += help2man libyaml-dev libyaml-cpp-dev
# The results store's drivers (libpq writes its runs on PostgreSQL) and the report's charts.
BUILD_PACKAGES += libqt6sql6-sqlite libqt6sql6-psql libpq-dev libsqlite3-dev libjs-d3
# Qt's own Chinese texts: its standard menus and dialogs speak the window's language.
BUILD_PACKAGES += qt6-translations-l10n
# The trend window's chart plugin (Qt Charts needs the OpenGL module's CMake files).
BUILD_PACKAGES += qt6-charts-dev libqt6opengl6-dev
RUN_PACKAGES := fonts-wqy-microhei xvfb xauth iproute2
# What the tests add: the package test's checks (desktop-file-validate,
# lintian, hardening-check from devscripts), the browser that opens the
# report, the PostgreSQL server the store's tests start, and ss and ps for
# the tests of the make helpers.
TEST_PACKAGES := desktop-file-utils lintian devscripts chromium postgresql postgresql-client iproute2 procps
LINT_PACKAGES := clang-format clang-tidy

SOURCES = $(shell git ls-files '*.cpp' '*.h')

.PHONY: all build configure deps deps-run deps-test run screenshot screenshot-journal screenshot-trend screenshot-day screenshot-chinese check-docs test test-asan fuzz bench package format lint clean

all: build

deps:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES)

deps-run:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES) $(RUN_PACKAGES)

deps-test:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

$(CONFIGURED):
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)
	@rm -f $(BUILD_DIR)/.configured-ci-*
	@touch $@

configure: deps $(CONFIGURED)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The three programs (the README goes on with norvik-cli), what tells where
# the console will send, and without a display the screenshot program that
# drives the console.
RUN_TARGETS := norvik-sim norvik-console norvik-cli norvik-console-target
RUN_TARGETS += $(if $(DISPLAY)$(WAYLAND_DISPLAY),,norvik-screenshot)
run: deps-run configure
	@sh tools/quiet-build.sh $(BUILD_DIR) $(JOBS) $(RUN_TARGETS)
	@sh tools/run-console.sh $(BUILD_DIR) $(SIM_ACCOUNT) $(SIM_PASSWORD) "$(SIM_PORT)"

# Xvfb runs have no session: Qt wants a runtime folder of the user's own.
SCREENSHOTS := screenshot screenshot-journal screenshot-chinese screenshot-trend screenshot-day
$(SCREENSHOTS): export XDG_RUNTIME_DIR ?= $(abspath $(BUILD_DIR))/runtime

# docs/console.png: the console in a real window under Xvfb after a status query.
screenshot: deps-run configure
	@mkdir -p -m 700 "$$XDG_RUNTIME_DIR"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target norvik-sim norvik-screenshot
	@$(BUILD_DIR)/norvik-sim --listen 127.0.0.1:$(SHOT_PORT) --module $(SIM_ACCOUNT):$(SIM_PASSWORD) > $(BUILD_DIR)/norvik-sim.log 2>&1 & sim=$$!; \
	sleep 0.3; \
	xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/console.png; rc=$$?; \
	kill $$sim; exit $$rc

# docs/journal.png: the journal window under Xvfb after JOURNAL_SECONDS of work
# against a simulator that loses one reply in twenty.
JOURNAL_SECONDS ?= 600
screenshot-journal: deps-run build
	@mkdir -p -m 700 "$$XDG_RUNTIME_DIR"
	@$(BUILD_DIR)/norvik-sim --listen 127.0.0.1:$(SHOT_PORT) --module $(SIM_ACCOUNT):$(SIM_PASSWORD) --loss 0.05 --seed 14 > $(BUILD_DIR)/norvik-sim.log 2>&1 & sim=$$!; \
	sleep 0.3; \
	xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/journal.png --journal $(JOURNAL_SECONDS); rc=$$?; \
	kill $$sim; exit $$rc

# docs/context-menu.png and docs/export-dialog.png: Qt's own menus and dialogs
# in Chinese, under Xvfb; the dialog opens in a Documents folder of a home
# made for the run.
screenshot-chinese: deps-run configure
	@mkdir -p -m 700 "$$XDG_RUNTIME_DIR"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target norvik-sim norvik-screenshot
	@$(BUILD_DIR)/norvik-sim --listen 127.0.0.1:$(SHOT_PORT) --module $(SIM_ACCOUNT):$(SIM_PASSWORD) > $(BUILD_DIR)/norvik-sim.log 2>&1 & sim=$$!; \
	home=$$(mktemp -d) && mkdir -p $$home/Documents; \
	sleep 0.3; \
	HOME=$$home xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/context-menu.png --menu && \
	HOME=$$home xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/export-dialog.png --export-dialog; rc=$$?; \
	kill $$sim; rm -rf $$home; exit $$rc

# docs/trend.png: the trend window under Xvfb after TREND_SECONDS of its
# auto-query against a simulator that loses one reply in twenty.
TREND_SECONDS ?= 600
screenshot-trend: deps-run build
	@mkdir -p -m 700 "$$XDG_RUNTIME_DIR"
	@$(BUILD_DIR)/norvik-sim --listen 127.0.0.1:$(SHOT_PORT) --module $(SIM_ACCOUNT):$(SIM_PASSWORD) --loss 0.05 --seed 23 > $(BUILD_DIR)/norvik-sim.log 2>&1 & sim=$$!; \
	sleep 0.3; \
	xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/trend.png --trend $(TREND_SECONDS); rc=$$?; \
	kill $$sim; exit $$rc

# docs/journal-day.png and docs/trend-day.png: a day of work against the
# simulator in the console's process, on a clock that steps through yesterday
# in a minute (no socket, no port).
screenshot-day: deps-run configure
	@mkdir -p -m 700 "$$XDG_RUNTIME_DIR"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target norvik-screenshot
	xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/journal-day.png --journal-day
	xvfb-run -a -s '-screen 0 1280x800x24' $(BUILD_DIR)/norvik-screenshot $(SHOT_PORT) $(SIM_ACCOUNT) $(SIM_PASSWORD) docs/trend-day.png --trend-day

test: deps-test build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Every command of README.md and of the man pages' examples, run as written
# (as root, in a network namespace of its own; needs a built tree).
check-docs: deps-test build
	@bash tools/check-docs.sh

# The tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	@sh tools/test-asan.sh

# Each libFuzzer target for FUZZ_SECONDS (clang).
FUZZ_SECONDS ?= 60
fuzz: deps
	@sh fuzz/run.sh $(FUZZ_SECONDS)

# Benchmarks (not part of make test); figures go to bench/RESULTS.md by hand.
bench: deps
	@sh bench/run.sh

# The Debian package of both programs, in build/.
package: build
	@sh packaging/package.sh $(BUILD_DIR)

format:
	@sh tools/ensure-packages.sh $(LINT_PACKAGES)
	clang-format -i $(SOURCES)

# Fails when a file is not formatted or clang-tidy finds something in src/;
# prints only the findings.
lint: configure
	@sh tools/ensure-packages.sh $(LINT_PACKAGES)
	@sh tools/lint.sh $(BUILD_DIR) $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
