# The two commands a developer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build run test test-host install package fuzz bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/mirovane-helper

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The program, its menu entry, icons and metadata under PREFIX (DESTDIR is honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package: $(BUILD)/mirovane-helper_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack

test-host: configure
	@cmake --build $(BUILD) --target mirovane-test-host

fuzz: deps
	@scripts/fuzz

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
