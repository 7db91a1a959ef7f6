# The newcomer's commands: `make run` and `make test`. Everything else here is
# a step of those two.
.PHONY: run test bootstrap build asan fuzz dist bench release install package chroot-package format format-check

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@scripts/run

# The layout check, the ASan + UBSan suite, the bounded fuzz runs and the
# packager's checks come first, so that the summary of the ordinary suite
# closes the output.
test: format-check build asan fuzz dist
	@ctest --preset default

asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz --target fuzzers
	@scripts/fuzz build-fuzz

# The packages built as a Debian build daemon builds them, in a clean chroot;
# then plain builds as a packager runs them, one of them installed, and the
# packages: what each holds (scripts/check-dist says what it checks). The
# chroot's build is the only package build of the run: the programs it
# packs must load the very libraries of the plain build's, so a library the
# build uses but debian/control does not name is caught all the same.
dist: bootstrap
	@scripts/chroot-package $(chroot_packages)
	@scripts/check-dist $(chroot_packages)

bench: build
	@scripts/bench build

release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release

install: release
	@cmake --install build-release

# The Debian packages, built by dpkg-buildpackage in build-deb/ and left with
# their .buildinfo and .changes in build-packages/ (dpkg's default, the parent
# folder, is not ours to write). DEB_BUILD_PROFILES=nopython leaves the
# Python module out.
packages := $(CURDIR)/build-packages
package: bootstrap
	@rm -rf $(packages) && mkdir -p $(packages)
	@set -e; \
	name="$$(dpkg-parsechangelog -S Source)_$$(dpkg-parsechangelog -S Version)_$$(dpkg-architecture -qDEB_HOST_ARCH)"; \
	PACKAGES_DIR=$(packages) \
	dpkg-buildpackage -b -us -uc -j$${CMAKE_BUILD_PARALLEL_LEVEL:-auto} \
		--buildinfo-option=-u$(packages) --buildinfo-file=$(packages)/$$name.buildinfo \
		--changes-option=-u$(packages) --changes-file=$(packages)/$$name.changes \
		>$(packages)/build.log 2>&1 || { tail -n 40 $(packages)/build.log >&2; exit 1; }
	@echo "package: $$(cd $(packages) && echo *.deb)"

# The same packages built in a fresh minimal chroot of this machine's Debian
# release, with nothing but build-essential and the Build-Depends of
# debian/control (scripts/chroot-package), left with build.log in
# build-chroot-packages/. Needs root and the Debian mirror.
chroot_packages := $(CURDIR)/build-chroot-packages
chroot-package: bootstrap
	@scripts/chroot-package $(chroot_packages)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails on any file that `make format` would change.
format-check: bootstrap
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
