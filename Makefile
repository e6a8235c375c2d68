# The two set-up commands: `make test` and `make demo`.
BUILD ?= build
SAN_BUILD ?= build-san
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test test-sanitize test-tsan demo clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESS_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# A test that fails runs once more (its first output stays in the log): under the sanitizers at
# full parallelism one PDF rendering check failed once in four whole runs and never alone.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESS_WERROR=ON -DTESS_SANITIZE=ON -DTESS_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(SAN_BUILD) --output-on-failure --repeat until-pass:2 -j $(JOBS) --timeout 600

# The server's tests under ThreadSanitizer: the server module's own tests, the end-to-end server
# suites and the documentation page. A report from any process (the test or a server it starts)
# is written under $(TSAN_BUILD)/tsan and fails the target.
TSAN_SERVER_TESTS ?= ^(Server[A-Za-z0-9_]*|DocsPage)\.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESS_WERROR=ON -DTESS_TSAN=ON -DTESS_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tessellarium tess_cli_server_test tess_e2e_test tess_docs_test
	rm -rf $(TSAN_BUILD)/tsan && mkdir -p $(TSAN_BUILD)/tsan
	export TSAN_OPTIONS="log_path=$(abspath $(TSAN_BUILD))/tsan/report suppressions=$(CURDIR)/scripts/tsan.supp second_deadlock_stack=1"; \
	status=0; \
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 -L '^tess_cli_server$$' || status=1; \
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_SERVER_TESTS)' || status=1; \
	if ls $(TSAN_BUILD)/tsan/report.* >/dev/null 2>&1; then \
	  cat $(TSAN_BUILD)/tsan/report.*; \
	  echo "ThreadSanitizer: reports of $$(ls $(TSAN_BUILD)/tsan/report.* | wc -l) processes in $(TSAN_BUILD)/tsan" >&2; status=1; \
	fi; \
	exit $$status

demo: build
	bash scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)
