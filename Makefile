BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test fuzz bench clean

all: build

deps:
	scripts/install-deps

# Configure every time: a folder joins the build when its CMakeLists.txt appears.
build: deps
	cmake -S . -B $(BUILD) -G Ninja > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/dev-cert $(BUILD)/bin
	$(BUILD)/bin/quillet

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

fuzz: deps
	scripts/fuzz

# Benchmarks against nginx, OpenSSL, xmlsec1 and the I/O floor; never part
# of `test`. BENCH_ROUNDS and BENCH_SECONDS set the length (bench/run).
bench: build
	cmake --build $(BUILD) --target sign_loop
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
