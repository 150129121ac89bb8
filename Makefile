# The two commands of the README: `make run` and `make test`.
CXX ?= g++
BUILD ?= build/$(notdir $(CXX))
BUILD_TYPE ?= RelWithDebInfo
ARGS ?=
FUZZ_BUILD ?= build/fuzz-clang++
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test bench sanitize tsan fuzz lint format-check clean

all: build

deps:
	@CXX=$(CXX) bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_CXX_COMPILER=$(CXX) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	./$(BUILD)/cli/wexo $(ARGS)

test: build
	@bash scripts/run-tests $(BUILD)

bench: build
	@cmake --build $(BUILD) --target benchmarks
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
	@echo "== bench/gateway_load.sh"; bash bench/gateway_load.sh $(BUILD)

sanitize:
	@$(MAKE) test BUILD=build/sanitize-$(notdir $(CXX)) BUILD_TYPE=Debug CMAKE_ARGS="-DWEXO_SANITIZE=ON -DWEXO_BUILD_BENCH=OFF"

# ThreadSanitizer over the common library's tests (the HTTP server, HTTP/2 and WebSocket among them);
# TSAN_FILTER narrows them (a gtest filter). Not part of `make test`. Left out by default: a test
# that writes 32 MB within a time limit, which ThreadSanitizer's slowness alone makes it miss.
TSAN_BUILD ?= build/tsan-$(notdir $(CXX))
TSAN_FILTER ?= *:-HttpServer.WritesWhatTheSocketDoesNotTakeAtOnceWithinTheIoTimeout
tsan:
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(CXX) \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DWEXO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) --target wexo_common_tests
	@TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" $(TSAN_BUILD)/tests/common/wexo_common_tests --gtest_filter='$(TSAN_FILTER)'

# libFuzzer programs (clang++ with ASan and UBSan), each run FUZZ_SECONDS; not part of `make test`.
fuzz:
	@CXX=clang++ bash scripts/install-deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DWEXO_FUZZ=ON -DWEXO_BUILD_TESTS=OFF -DWEXO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers
	@bash scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# clang-format (changed lines) and clang-tidy (changed files) over the C++ changed since BASE.
BASE ?= origin/main
LINT_JOBS ?= 2
LINT_ALL ?=
lint:
	@CXX=clang++ WEXO_EXTRA_PACKAGES="clang-format-14 clang-tidy-14" bash scripts/install-deps
	@BASE=$(BASE) LINT_JOBS=$(LINT_JOBS) LINT_ALL=$(LINT_ALL) bash scripts/lint

# clang-format in check mode over the whole tree, as CI runs it first.
format-check:
	@WEXO_EXTRA_PACKAGES="clang-format-14" bash scripts/install-deps
	@bash scripts/format-check

clean:
	rm -rf build
