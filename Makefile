# The two commands a developer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build program run test test-host install package fuzz bench clean

all: build

# The tests and benchmarks, and the packages only they need, come with the targets that use them.
build test bench fuzz: DEPS_FLAGS = --test
build test bench: CONFIGURE_FLAGS = -DMIROVANE_TESTS=ON

deps:
	@scripts/install-deps $(DEPS_FLAGS)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program and the files its installed form holds, nothing else.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target mirovane-helper mirovane_icons

run: program
	$(BUILD)/mirovane-helper

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 300

# The program, its menu entry, icons and metadata under PREFIX (DESTDIR is honoured).
install: program
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package: $(BUILD)/mirovane-helper_<version>_<arch>.deb.
package: program
	cd $(BUILD) && cpack

test-host: configure
	@cmake --build $(BUILD) --target mirovane-test-host

fuzz: deps
	@scripts/fuzz

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
