# Shared by the scripts: installing what is missing and printing steps.

step() { printf '\n==> %s\n' "$*"; }

# What the demo uses: the compiler, CMake, xorriso (image) and the MIPS binutils (summary).
kDemoPackages=(cmake make g++ xorriso binutils-mips-linux-gnu)
# What the tests use besides: GoogleTest, isoinfo (genisoimage), /usr/bin/time, clang for the
# fuzz targets (clang's runtime libraries follow in ensure_packages, matching its version), and
# ffmpeg, whose decoder and ffprobe check the ADX files the sound tests write.
kTestPackages=(libgtest-dev genisoimage time clang ffmpeg)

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

# What the build, the tests, the fuzzing and the demo need. The sanitizer and libFuzzer runtimes
# come in a package named after clang's major version, so clang goes first.
ensure_packages() {
  install_missing "${kDemoPackages[@]}" "${kTestPackages[@]}"
  local major
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  [ -n "$major" ] || { echo "cannot tell clang's version from: $(clang --version | head -n 1)" >&2; return 1; }
  install_missing "libclang-rt-$major-dev"
}

# The Windows cross compiler (the posix flavour has std::filesystem) and the tools to inspect
# its output.
ensure_windows_toolchain() {
  install_missing cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 file
}

# build_windows [BUILD_TYPE]: cross-compiles bgmpatcher.exe into build-windows/.
build_windows() {
  ensure_windows_toolchain
  cmake -S . -B build-windows --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE="${1:-RelWithDebInfo}" -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-windows -j "$(nproc 2>/dev/null || echo 2)" --target bgmpatcher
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
