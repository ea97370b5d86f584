# Two entry points for a fresh Debian machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
APT_PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev \
  zlib1g-dev libminizip-dev libsodium-dev python3 python3-pyftpdlib vsftpd nginx python3-aiosmtpd curl bc time clang libclang-rt-14-dev \
  qt6-base-dev libqt6svg6 fonts-dejavu-core xvfb

.PHONY: deps run window test build-release build-test fuzz bench screenshots clean

deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF >/dev/null
	cmake --build build/release -j $(JOBS)

build-test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTARNVIK_SANITIZE=ON \
	  -DTARNVIK_UPDATE_PUBKEY=$$(cat tests/keys/update.pub) >/dev/null
	cmake --build build/test -j $(JOBS)

# The demo runs on a fresh copy of examples/demo, so it can be repeated and the tree stays clean.
run: build-release
	rm -rf build/demo && cp -r examples/demo build/demo
	build/release/tarnvik --headless --once --home build/demo

# The same fresh copy, with the window (it starts in the tray).
window: build-release
	rm -rf build/demo && cp -r examples/demo build/demo
	build/release/tarnvik --home build/demo

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300

# Every page and dialog of the window as a PNG, rendered offscreen on the demo folder.
screenshots: build-release
	QT_QPA_PLATFORM=offscreen build/release/tarnvik-screenshots examples/demo docs/screenshots

fuzz: deps
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_TESTS=OFF -DTARNVIK_FUZZ=ON >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	bash fuzz/run.sh build/fuzz $(FUZZ_RUNS)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF -DTARNVIK_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	bash bench/run.sh build/bench

clean:
	rm -rf build
