BUILD ?= build
JOBS ?= $(shell nproc)

# What the agent needs to run: the two programs and the stamp's font files.
AGENT_TARGETS = quillet tlsprobe quillet_signature_font

.PHONY: all deps build agent run test fuzz bench clean

all: build

deps:
	scripts/install-deps

# Configure every time, so that a changed list of files or tests is picked up.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DQUILLET_TESTS=ON > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The programs alone, with only their own packages: no tests, no network
# once the packages are there.
agent:
	scripts/install-deps --run
	cmake -S . -B $(BUILD) -G Ninja -DQUILLET_TESTS=OFF > /dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(AGENT_TARGETS)

run: agent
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
