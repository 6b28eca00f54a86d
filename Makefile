BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test fuzz clean

all: build

deps:
	scripts/install-deps

# Configure every time, so that a changed list of files or tests is picked up.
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

clean:
	rm -rf $(BUILD)
