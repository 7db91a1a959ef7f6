# The newcomer's commands: `make run` and `make test`. Everything else here is
# a step of those two.
.PHONY: run test bootstrap build asan fuzz bench install format

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@scripts/run

# The ASan + UBSan suite and the bounded fuzz runs come first, so that the
# summary of the ordinary suite closes the output.
test: build asan fuzz
	@ctest --preset default

asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@scripts/fuzz build-fuzz

bench: build
	@scripts/bench build

install: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@cmake --install build-release

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
