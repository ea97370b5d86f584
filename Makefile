# Two entry points for a fresh Debian machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
APT_PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev \
  zlib1g-dev libminizip-dev libsodium-dev libssl-dev openssl python3 python3-pyftpdlib python3-prometheus-client lintian vsftpd nginx python3-aiosmtpd curl lftp bc time clang libclang-rt-14-dev \
  qt6-base-dev libqt6svg6 fonts-dejavu-core xvfb \
  libsystemd-dev dbus python3-dbusmock libssh-dev openssh-server openssh-client libnss-wrapper \
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libssl3 libsodium23 libidn2-0
# A package counts as present when its native or architecture-independent build is installed;
# a plain name is ambiguous once a foreign architecture (the cross builds) has it too.
ARCH := $(shell dpkg --print-architecture)
# proftpd and pure-ftpd conflict as installed packages: the tests unpack them into build/servers
# (their libraries above are ordinary packages).
SERVERS_DIR := build/servers

# The libraries the cross build links, in the target's multiarch flavour (see `make cross`).
CROSS_LIBS := libstdc++6 libgtest-dev libgmock-dev zlib1g-dev libminizip-dev libsodium-dev libsystemd-dev libssl-dev libssh-dev
CROSS_COMPILER_armhf := g++-arm-linux-gnueabihf
CROSS_COMPILER_arm64 := g++-aarch64-linux-gnu

.PHONY: deps servers cross-deps run window test build-release build-test cross fuzz bench bench-arm screenshots deb package deb-install-check clean

deps:
	@missing=$$(for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${db:Status-Abbrev}' $$p:$(ARCH) $$p:all 2>/dev/null | grep -q '^ii' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

# A cross build for ARCH (armhf or arm64): Debian's cross compiler, the libraries through
# multiarch, and qemu-user to run the tests on this machine.
cross-deps: deps servers
	@case "$(ARCH)" in armhf|arm64) ;; *) echo "ARCH must be armhf or arm64"; exit 2;; esac; \
	SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	dpkg --print-foreign-architectures | grep -qx $(ARCH) || $$SUDO dpkg --add-architecture $(ARCH); \
	want="$(CROSS_COMPILER_$(ARCH)) qemu-user $(addsuffix :$(ARCH),$(CROSS_LIBS))"; \
	missing=$$(for p in $$want; do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

cross: cross-deps
	cmake -S . -B build/cross-$(ARCH) -DCMAKE_TOOLCHAIN_FILE=cmake/$(ARCH).cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNVIK_UI=OFF -DTARNVIK_UPDATE_PUBKEY=$$(cat tests/keys/update.pub) >/dev/null
	cmake --build build/cross-$(ARCH) -j $(JOBS)
	cd build/cross-$(ARCH) && ctest --output-on-failure -j $(JOBS) --timeout 600

servers: deps
	bash tests/support/fetch_servers.sh $(SERVERS_DIR)

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF >/dev/null
	cmake --build build/release -j $(JOBS)

build-test: deps servers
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

bench: deps servers
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF -DTARNVIK_BENCH=ON -DTARNVIK_UI=OFF >/dev/null
	cmake --build build/bench -j $(JOBS)
	bash bench/run.sh build/bench
	$(MAKE) build-release
	bash bench/window_footprint.sh build/release build/bench

# The footprint on a terminal: stripped size and peak memory, x86-64 beside armhf under qemu.
bench-arm: build-release
	$(MAKE) cross-deps ARCH=armhf
	cmake -S . -B build/cross-armhf-release -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF \
	  -DTARNVIK_UI=OFF >/dev/null
	cmake --build build/cross-armhf-release -j $(JOBS)
	bash bench/arm_footprint.sh build/release build/cross-armhf-release

# The Debian packages (tarnvik and tarnvik-window) in build/deb, checked as they are built.
deb: deps
	cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build build/deb -j $(JOBS)
	rm -f build/deb/*.deb
	cd build/deb && cpack -G DEB >/dev/null
	bash packaging/check_deb.sh build/deb

package: deb

# The packages installed, the installed program asked for its version, and removed again.
deb-install-check: deb
	bash packaging/check_deb.sh build/deb --install

clean:
	rm -rf build
