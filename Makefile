# Tarnel: `make run` starts the app, `make test` runs every test layer.
# Both install what is missing first (Debian packages and npm modules).

BUILD      := build/cmake
BINARY     := $(BUILD)/tarnel
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS       ?= $(shell nproc)

# What the page's build reads besides node_modules (which the lock stands for).
WEB_INPUTS := web package.json package-lock.json vite.config.ts panda.config.ts postcss.config.mjs tsconfig.json \
              config/app.json config/commands.json scripts/gen-commands.mjs scripts/gen-lib.mjs
# The web steps run only when these changed (scripts/when-changed.mjs keeps
# their fingerprints in build/stamps/).
WHEN_CHANGED := node scripts/when-changed.mjs

.PHONY: all deps codegen web build build-update-test run test test-native test-web test-page test-app typecheck tidy bench clean

all: build

deps:
	@scripts/install-deps.sh

# The generated style system and style sheets: all the unit tests and the
# type check need of the page's build.
codegen: deps
	@$(WHEN_CHANGED) codegen --inputs $(WEB_INPUTS) --outputs web/ui/generated -- npm run codegen

web: codegen
	@$(WHEN_CHANGED) web --inputs $(WEB_INPUTS) scripts/build-injected.mjs --outputs dist/index.html build/injected \
	  -- sh -c 'npx vite build && node scripts/build-injected.mjs'

build: web
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The same program with the update feed and key of the self-update test
# (a loopback feed; the key in tests/fixtures/updater): build settings, never
# read from the environment.
UPDATE_TEST_BUILD := build/cmake-update-test
build-update-test: build
	@cmake -S . -B $(UPDATE_TEST_BUILD) -G Ninja $(CMAKE_ARGS) \
	  -DTARNEL_UPDATER_ENDPOINT=http://127.0.0.1:47613/desktop/latest.json \
	  -DTARNEL_UPDATER_PUBKEY_FILE=tests/fixtures/updater/test.pub >/dev/null
	cmake --build $(UPDATE_TEST_BUILD) -j $(JOBS) --target tarnel

run: build
	@scripts/run-app.sh $(BINARY)

typecheck: codegen
	npx tsc --noEmit -p tsconfig.json

# clang-tidy over the shell's sources (src/), in parallel, only on the units
# whose inputs changed since their last clean run; clean or failing.
tidy: build
	JOBS=$(JOBS) node scripts/tidy.mjs $(BUILD)

# Layers 1 and 2: GoogleTest under CTest (the Secret Service cases run in a
# private D-Bus session with an unlocked keyring).
test-native: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Layer 3: Vitest.
test-web: codegen
	npm run test:unit

# Layer 4: the built page in headless Chromium with the fake shell.
test-page: build
	npm run test:page

# Layer 5: the real app under Xvfb, driven by WebKitWebDriver.
test-app: build build-update-test
	scripts/headless.sh npm run test:app

test: build
	$(MAKE) --no-print-directory typecheck
	$(MAKE) --no-print-directory tidy
	$(MAKE) --no-print-directory test-native
	$(MAKE) --no-print-directory test-web
	$(MAKE) --no-print-directory test-page
	$(MAKE) --no-print-directory test-app

# BENCH_PEERS=install installs the peer editors the bench compares with from Debian first (needs root).
bench: build
	scripts/headless.sh node bench/run.mjs

clean:
	rm -rf build dist
