# The newcomer's commands: `make run` and `make test`. Everything else here is
# a step of those two.
.PHONY: run test bootstrap build asan fuzz dist bench release install package format

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@scripts/run

# The ASan + UBSan suite, the bounded fuzz runs and the packager's checks come
# first, so that the summary of the ordinary suite closes the output.
test: build asan fuzz dist
	@ctest --preset default

asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@scripts/fuzz build-fuzz

# Plain builds as a packager runs them, the release build installed, and the
# .deb: what each holds (scripts/check-dist says what it checks).
dist: package
	@scripts/check-dist build-release

bench: build
	@scripts/bench build

release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release

install: release
	@cmake --install build-release

# build-release/tagrove_VERSION_ARCH.deb
package: release
	@cpack --preset release

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
