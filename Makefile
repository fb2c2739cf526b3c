# zv: two commands do everything on a fresh Debian machine.
#   make run    install what is missing, build server and web client, start zv (data in ./data)
#   make test   install what is missing, build, run every test
#   make dev    the API in development mode and the web client's dev server (see scripts/dev.sh)
#   make lint   ESLint over the web client and clang-tidy over the server (.clang-tidy)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build web run dev test lint bench fuzz deps clean

all: build

deps:
	@bash scripts/install-deps.sh web

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The web client is built first: the server embeds web/dist.
build: deps $(BUILD)/build.ninja
	bash scripts/build-web.sh
	cmake --build $(BUILD) -j $(JOBS)

web: deps
	bash scripts/build-web.sh

run: build
	ZV_DATA_DIR=$${ZV_DATA_DIR:-./data} ./$(BUILD)/src/zv

dev: build
	BUILD=$(BUILD) bash scripts/dev.sh

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	ZV_BIN=$(abspath $(BUILD))/src/zv bash scripts/test-web.sh

# clang-tidy reads the build's compile commands and the headers it generates, so it follows the build.
lint: build
	@bash scripts/install-deps.sh lint
	cd web && npx eslint .
	run-clang-tidy-19 -p $(BUILD) -quiet -j $(JOBS) '$(abspath src)/.*(?<!_test)\.cpp$$'

bench:
	@bash scripts/install-deps.sh web bench
	bash scripts/build-web.sh
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bash bench/run.sh build-bench

fuzz:
	@bash scripts/install-deps.sh fuzz
	bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) build-bench build-fuzz
