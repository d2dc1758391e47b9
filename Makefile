# Shortcuts over the CMake presets; the scripts do the real work.
.PHONY: run test build bench asan format clean

run:
	./scripts/run.sh

test:
	./scripts/test.sh

build:
	cmake --preset dev >/dev/null && cmake --build --preset dev

bench:
	./scripts/bench.sh

asan:
	cmake --preset asan >/dev/null && cmake --build --preset asan && ctest --preset asan -L unit

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build
