# Quick start: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build, the tests and the window need.
BUILD_PACKAGES := cmake g++ make pkg-config qt6-base-dev libgtest-dev libgmock-dev
RUN_PACKAGES := fonts-wqy-microhei xvfb xauth

.PHONY: all build configure deps deps-run run test clean

all: build

deps:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES)

deps-run:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES) $(RUN_PACKAGES)

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps-run build
	@sh tools/run-console.sh $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
