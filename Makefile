# Thin wrapper: the build is CMake's, the tests are CTest's.
JOBS ?= $(shell nproc)

.PHONY: all deps build-deps build check demo bench deb clean

all: build

# Everything the tests, the demo and the benchmark need.
deps:
	scripts/install-deps

# The compiler and CMake only.
build-deps:
	scripts/install-deps --build

# Builds the tests whose tools are here, and names the others.
build: build-deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWICKER_TESTS=AUTO
	cmake --build build -j $(JOBS)

# Every test: a missing tool stops the configure step instead of leaving
# tests out.
check: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWICKER_TESTS=ON
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWICKER_SANITIZE=ON \
	  -DWICKER_TESTS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# What the demo runs, and the two programs alone: no test tools, no test
# builds. ARGS go to demo/run, e.g. ARGS="--port 8080".
demo:
	scripts/install-deps --demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target wicker.cgi wicker-connection
	demo/run $(if $(IRC),--irc) $(ARGS)

bench: deps build
	bench/run $(if $(SOAK),--soak) $(if $(SCALE),--scale)

# build/wicker_<version>_<arch>.deb; lintian's verdict when it is there.
deb: build
	cd build && cpack -G DEB
	if command -v lintian >/dev/null; then lintian build/*.deb; fi

clean:
	rm -rf build build-asan
