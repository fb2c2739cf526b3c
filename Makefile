# zv: two commands do everything on a fresh Debian machine.
#   make run    install what is missing, build server and web client, start zv (data in ./data)
#   make test   install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench fuzz deps clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	ZV_DATA_DIR=$${ZV_DATA_DIR:-./data} ./$(BUILD)/src/zv

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@bash scripts/install-deps.sh bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bash bench/run.sh build-bench

fuzz:
	@bash scripts/install-deps.sh fuzz
	bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) build-bench build-fuzz
