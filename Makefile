# make run   : install what is needed, build, run the bundled demo game
# make test  : install what is needed, build, run every test
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build run test asan tsan gcstress hostile bench fuzz format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# make run builds only what it runs: the runner, the game-file builder and the
# demo game with its assets (not the tests, tools and layer checks).
run: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target talvexion demo_game
	@scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Sanitizer builds: developers run these before resolving an issue.
# The leak checker's thread tracer misreads the dynamic TLS range of the GL
# driver the tests load at run time and crashes at exit now and then; its
# tracking of dynamic TLS stays off (static TLS and the heap are still scanned).
asan: deps
	@ASAN_OPTIONS=$${ASAN_OPTIONS:+$$ASAN_OPTIONS:}intercept_tls_get_addr=0 \
	    $(MAKE) --no-print-directory test BUILD=build-asan \
	    CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DTALVEXION_SANITIZE=address,undefined"

tsan: deps
	@$(MAKE) --no-print-directory test BUILD=build-tsan \
	    CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEXION_SANITIZE=thread"

# The end-to-end games under the collector's stress mode (TALVEXION_GC_STRESS,
# see scripts/gcstress.sh) in the AddressSanitizer build: a collection
# wherever one can run, freed objects poisoned, so that a value the runner
# holds without rooting it is reported where it is read.
gcstress: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEXION_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=$${ASAN_OPTIONS:+$$ASAN_OPTIONS:}intercept_tls_get_addr=0 \
	    scripts/gcstress.sh build-asan 64 $(JOBS)

# Every builtin that takes an argument, given in each argument position a
# struct whose valueOf and toString destroy everything the game made (the
# test HostileArguments.*, which runs the game in the test process) in the
# AddressSanitizer build, under the collector's stress mode, so that a
# builtin that touches what the conversion destroyed is reported where it
# does, and with the door check aborting at the first body that enters game
# code where no door is open.
hostile: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEXION_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS) --target talvexion_tests
	@ASAN_OPTIONS=$${ASAN_OPTIONS:+$$ASAN_OPTIONS:}intercept_tls_get_addr=0 TALVEXION_GC_STRESS=64 \
	    TALVEXION_DOOR_CHECK=abort TALVEXION_WALK_CHECK=abort build-asan/talvexion_tests --gtest_filter='HostileArguments.*'

bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEXION_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do echo "== $$b"; $$b; done
	@echo "== whole games against Lua 5.4 and LuaJIT -joff"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/games/run.py build-bench
	@echo "== the remote debugger's and the profiler's cost on the whole games"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/games/debugger.py build-bench
	@echo "== whole frames against LÖVE 11.4"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/frames/run.py build-bench
	@echo "== the memory a game's WebSocket sends hold against a slow server"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/network_memory.py build-bench
	@echo "== floods against a raw server game: its step rate and resident size"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/network_flood_game.py build-bench
	@echo "== reliable UDP in a game: a lossy relay, a flood of acknowledgements against its step rate, a peer gone"
	@echo "   without a word beside a healthy one, and sends that can never go"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/network_reliable_game.py build-bench
	@echo "== 63 clients of a framed server game each sending 16 MiB under an address-space limit of 1.2 GiB"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/network_nomemory_game.py build-bench
	@echo "== floods of WebSocket frames against a client game: its steps and the message after them"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/network_wsflood_game.py build-bench
	@echo "== a game downloading framed 64 KiB packets for 300 steps, run after run: its MB against the step's share"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/network_download_game.py build-bench
	@echo "== what a sprite from a large picture holds in the whole process"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/frames/sprite_memory.py build-bench 8192 16384
	@echo "== persistent instances carried through three changes of room"
	@xvfb-run -a -s "-screen 0 1024x768x24" python3 bench/rooms/carry.py build-bench

format:
	@find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

# The fuzz targets with their seed corpora: the game-file seeds are built
# from fuzz/*.txs, the image seeds from the decoder tests' fixtures, and the
# skeleton, controller-mapping and input-recording seeds by
# scripts/fuzz-input-corpora.py. Every target runs under AddressSanitizer and
# UBSan.
FUZZ_GAMEFILE_SEEDS = debuginfo objects rooms sequences effects physics vector skeleton

fuzz:
	@scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTALVEXION_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_gamefile tvxbuild \
	    fuzz_png fuzz_jpeg fuzz_gif fuzz_qoif fuzz_textures fuzz_fonts fuzz_sprites fuzz_skeleton \
	    fuzz_gamepad fuzz_recording fuzz_rawinput fuzz_fragments tvximage demo_game
	@mkdir -p build-fuzz/corpus
	@cp build-fuzz/demo/game.unx build-fuzz/corpus/demo.unx
	@build-fuzz/tvxbuild tools/gamebuilder/examples/hello.txs -o build-fuzz/corpus/hello.unx
	@for seed in $(FUZZ_GAMEFILE_SEEDS); do \
	    build-fuzz/tvxbuild fuzz/$$seed.txs -o build-fuzz/corpus/$$seed.unx || exit 1; done
	@scripts/fuzz-image-corpora.sh build-fuzz
	@mkdir -p build-fuzz/corpus-textures
	@build-fuzz/tvxbuild fuzz/textures.txs -o build-fuzz/corpus-textures/textures.unx
	@mkdir -p build-fuzz/corpus-fonts
	@build-fuzz/tvxbuild fuzz/fonts.txs -o build-fuzz/corpus-fonts/fonts.unx
	@mkdir -p build-fuzz/corpus-sprites
	@build-fuzz/tvxbuild fuzz/sprites.txs -o build-fuzz/corpus-sprites/sprites.unx
	@cp build-fuzz/corpus/vector.unx build-fuzz/corpus/skeleton.unx build-fuzz/corpus-sprites/
	@python3 scripts/fuzz-input-corpora.py build-fuzz
	@echo "run: build-fuzz/fuzz_gamefile -max_total_time=300 -rss_limit_mb=8192 build-fuzz/corpus"
	@echo "     build-fuzz/fuzz_KIND -max_total_time=300 build-fuzz/corpus-KIND"
	@echo "     (KIND: png jpeg gif qoif textures fonts sprites skeleton gamepad recording rawinput fragments)"

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
