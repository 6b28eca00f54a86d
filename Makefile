BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test fuzz clean

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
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
