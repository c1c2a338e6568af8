# The two commands a new machine needs: `make run` and `make test` (see README.md).
.PHONY: all deps build run test test-unit asan clean install uninstall

JOBS ?= $(shell nproc)
# Where `make install` puts the program (bin/), its desktop entry and icons (share/).
PREFIX ?= $(HOME)/.local

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	./build/halvo

test:
	@bash scripts/test.sh

# Only the unit and fake-server tests, without the sanitizer build or the real server.
test-unit: build
	@cd build && ctest -L unit -j $(JOBS) --output-on-failure

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVO_SANITIZE=ON \
	  -DHALVO_BUILD_HOST=OFF -DHALVO_BUILD_BENCH=OFF -DHALVO_BUILD_PEER_TESTS=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS) --target halvo_unit_tests

install: build
	@bash scripts/install.sh install "$(PREFIX)"

uninstall:
	@bash scripts/install.sh uninstall "$(PREFIX)"

clean:
	rm -rf build build-asan
