# shellcheck shell=bash
# Shared by the scripts: installing what is missing, printing steps, building, making archives
# and running the modding cycle. Every script sources it from the repository's root.

step() { printf '\n==> %s\n' "$*"; }

# The repository's root: the working folder of every script when it sources this file.
root=$PWD
# As many build jobs as the machine has cores.
build_jobs=$(nproc 2>/dev/null || echo 2)

# What building the tool takes (build_in installs it): libstb-dev holds the Vorbis decoder.
kBuildPackages=(cmake make g++ libstb-dev)
# What the demo uses besides: xorriso (image) and the MIPS binutils (summary).
kDemoPackages=("${kBuildPackages[@]}" xorriso binutils-mips-linux-gnu)
# What the tests use besides: GoogleTest, isoinfo (genisoimage), /usr/bin/time, python3, clang for
# the fuzz targets (clang's runtime libraries follow in ensure_clang, matching its version),
# ffmpeg, whose decoder and ffprobe check the ADX files the sound tests write, xxhash, whose
# xxhsum checks the content hash that the records of encoded songs keep, and vorbis-tools, whose
# oggenc, vorbiscomment and oggdec make and check the Ogg Vorbis songs the tests read.
kTestPackages=(libgtest-dev genisoimage time python3 clang ffmpeg xxhash vorbis-tools)

apt_updated=false

# Installs the Debian packages given, those not installed yet.
install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  if ! $apt_updated; then
    "${sudo[@]}" apt-get update -qq
    apt_updated=true
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What the demo needs.
ensure_demo_packages() { install_missing "${kDemoPackages[@]}"; }

# What the build, the tests, the fuzzing and the demo need.
ensure_packages() {
  install_missing "${kDemoPackages[@]}" "${kTestPackages[@]}"
  ensure_clang
}

# clang_major: prints the major version of the installed clang, which names the packages of its
# runtimes (libclang-rt-N-dev) and of the LLVM tools that read what it writes (llvm-N).
clang_major() {
  local major
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  [ -n "$major" ] || { echo "cannot tell clang's version from: $(clang --version | head -n 1)" >&2; return 1; }
  echo "$major"
}

# ensure_clang: clang, and the sanitizer and libFuzzer runtimes, which come in a package named
# after clang's major version (so clang goes first).
ensure_clang() {
  install_missing clang
  local major
  major=$(clang_major) || return 1
  install_missing "libclang-rt-$major-dev"
}

# The Windows cross compiler (the posix flavour has std::filesystem) and the tools to inspect
# its output.
ensure_windows_toolchain() {
  install_missing cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 file
}

# build_in FOLDER [CMAKE_OPTION...] [-- TARGET...]: configures FOLDER from the sources with the
# options given (quietly) and builds TARGET... there, or everything when none is named. The
# compiler comes from CC and CXX, as CMake takes it.
build_in() {
  local folder=$1 options=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  [ $# -eq 0 ] || shift
  install_missing "${kBuildPackages[@]}"
  cmake -S . -B "$folder" "${options[@]}" >/dev/null
  [ $# -eq 0 ] || set -- --target "$@"
  cmake --build "$folder" -j "$build_jobs" "$@"
}

# build_tool TARGET...: the tool and the helpers named (cvmpack, sampleelf, cvmgen) in build/,
# where the demo, the Windows comparison and the benchmarks run them.
build_tool() { build_in build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- "$@"; }

# build_release TARGET...: the release build (optimised, statically linked) in build-release/.
build_release() {
  build_in build-release -DCMAKE_BUILD_TYPE=Release -DBGM_STATIC=ON -DBUILD_TESTING=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -- "$@"
}

# build_windows FOLDER [CMAKE_OPTION...]: cross-compiles bgmpatcher.exe into FOLDER with the
# options given (the build type, static or not).
build_windows() {
  local folder=$1
  shift
  ensure_windows_toolchain
  build_in "$folder" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@" \
    -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -- bgmpatcher
}

# fuzz_targets: prints the fuzz targets, one for each fuzz/*_fuzzer.cpp, one a line.
fuzz_targets() {
  local source
  for source in fuzz/*_fuzzer.cpp; do basename "$source" .cpp; done
}

# seeds_of NAME, max_len_of NAME: the seed corpus and the input size limit of the fuzz target
# NAME_fuzzer. The archive targets need room for chunk walks and directory trees of a few
# hundred KiB; Ogg songs for their setup header (3 to 4 KiB) and a few pages of sound.
seeds_of() {
  case "$1" in
    cvm_loader | buildfiletable) echo fuzz/corpus/archive ;;
    song_tables) echo fuzz/corpus/track_names ;;
    *) echo "fuzz/corpus/$1" ;;
  esac
}
max_len_of() {
  case "$1" in
    cvm_loader | buildfiletable) echo 400000 ;;
    ogg_reader) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

# build_fuzz FOLDER COVERAGE TARGET...: builds the fuzz targets with clang in FOLDER, with
# AddressSanitizer and UndefinedBehaviorSanitizer (COVERAGE OFF) or for source coverage (ON).
build_fuzz() {
  local folder=$1 coverage=$2
  shift 2
  ensure_clang
  CC=clang CXX=clang++ build_in "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBGM_FUZZ=ON \
    -DBGM_FUZZ_COVERAGE="$coverage" -DBUILD_TESTING=OFF -- "$@"
}

# make_image FOLDER IMAGE [XORRISO_OPTION...]: the ISO 9660 image of FOLDER, by xorriso as
# mkisofs with the options given. What xorriso says (its banner at least) is shown only when it
# fails.
make_image() {
  install_missing xorriso
  local said
  if ! said=$(xorriso -as mkisofs -quiet "${@:3}" -o "$2" "$1" 2>&1); then
    printf '%s\n' "$said" >&2
    return 1
  fi
}

# make_cvm FOLDER IMAGE CVM [XORRISO_OPTION...]: the archive CVM holding FOLDER: the image of
# FOLDER made as IMAGE (and kept, for those that read it too), wrapped by cvmpack from build/ (or
# from $BGM_BUILD_DIR, as scripts/sample-data takes sampleelf).
make_cvm() {
  make_image "$1" "$2" "${@:4}" || return 1
  "${BGM_BUILD_DIR:-$root/build}/cvmpack" "$2" "$3"
}

# run_cycle FOLDER RUN...: the modding cycle on the inputs in FOLDER (source.asm, routine.asm,
# original/, additional/ and the game's own BGM.CVM), in its order: `build` answered Y; `pack`,
# which makes BGM.CVM from out/ behind the game's own archive head (kept as BGM.original.CVM);
# `buildfiletable`, `cvmdata`, `patch` and `verify`. The command RUN... (a function and its first
# arguments) carries out and checks each step as its caller needs: it is called with the tool's
# command and its whole standard input (backslash escapes, for printf %b or as a printf format).
# The scripts run with `set -e`, so a step that fails ends the cycle.
run_cycle() {
  local folder=$1 command
  shift
  [ -f "$folder/BGM.CVM" ] || [ -f "$folder/BGM.original.CVM" ] || {
    echo "run_cycle: $folder holds no BGM.CVM, the game's own archive that pack builds on" >&2
    return 1
  }
  "$@" build 'Y\n'
  for command in pack buildfiletable cvmdata patch verify; do "$@" "$command" ''; done
}

# use_wine PREFIX: installs Wine when missing and sets it up to run console programs without a
# display or a question: its own prefix in PREFIX (made on first use, which takes a few
# seconds), no debug chatter, no offer to install Mono or Gecko. Its server then stays up until
# `wineserver -k` (call it when done): one that stopped and started again between two quick runs
# once ended a run with nothing done.
use_wine() {
  install_missing wine wine64
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree=;mshtml=' LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wine wineboot --init </dev/null >/dev/null 2>&1 || true
    wineserver --wait
  fi
  wineserver --persistent 2>/dev/null || true
}

# check_long_path_manifest EXE: EXE carries an application manifest (resource type 24, id 1, as
# windres reads it back out of the executable) that is well-formed XML declaring longPathAware.
check_long_path_manifest() {
  install_missing binutils-mingw-w64-x86-64 python3
  x86_64-w64-mingw32-windres -i "$1" -O rc | python3 -c '
import re, sys, xml.etree.ElementTree as tree
rc = sys.stdin.read()
found = re.search(r"^1 24 .*?^BEGIN\n(.*?)^END", rc, re.S | re.M)
if not found:
    sys.exit("no application manifest (resource 1 of type 24)")
# windres writes the bytes as C-like strings: "" for a quote, backslash escapes.
text = "".join(re.findall(r"\"((?:[^\"]|\"\")*)\"", found.group(1))).replace("\"\"", "\"")
text = text.encode("latin-1").decode("unicode_escape")
settings = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
aware = tree.fromstring(text).findall(".//" + settings + "longPathAware")
if [element.text for element in aware] != ["true"]:
    sys.exit("the manifest does not declare longPathAware true")
' || { echo "$1: no long-path-aware manifest" >&2; return 1; }
}
