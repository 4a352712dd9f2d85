# The two commands a developer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build program run test sanitize test-host install package fuzz bench clean

all: build

# The tests and benchmarks, and the packages only they need, come with the targets that use them.
build test bench fuzz sanitize: DEPS_FLAGS = --test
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

# The unit, protocol, session and server tests under AddressSanitizer and UBSan, then the
# channels, session and server tests under ThreadSanitizer, each in a build folder of its
# own that builds only those tests (cmake/sanitize.cmake lists them).
sanitize: deps
	@cmake -S . -B $(BUILD)-asan -G Ninja -Wno-dev -DMIROVANE_TESTS=ON -DMIROVANE_SANITIZE=address,undefined >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) --target sanitized-tests
	cd $(BUILD)-asan && ctest -L sanitized --output-on-failure --no-tests=error -j $(JOBS) --timeout 600
	@cmake -S . -B $(BUILD)-tsan -G Ninja -Wno-dev -DMIROVANE_TESTS=ON -DMIROVANE_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target sanitized-tests
	cd $(BUILD)-tsan && ctest -L sanitized --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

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
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
