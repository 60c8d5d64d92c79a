# Thin wrapper: the build is CMake's, the tests are CTest's.
JOBS ?= $(shell nproc)

.PHONY: all deps build check demo bench clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

check: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWICKER_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

demo: build
	demo/run $(if $(IRC),--irc)

bench: build
	bench/run $(if $(SOAK),--soak) $(if $(SCALE),--scale)

clean:
	rm -rf build build-asan
