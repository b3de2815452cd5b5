# Shared by the scripts: installing what is missing and printing steps.

step() { printf '\n==> %s\n' "$*"; }

# What the demo uses: the compiler, CMake, Boost, xorriso (image) and the MIPS binutils (summary).
kDemoPackages=(cmake make g++ libboost-filesystem-dev xorriso binutils-mips-linux-gnu)
# What the tests use besides: GoogleTest, isoinfo (genisoimage), /usr/bin/time, and clang for the
# fuzz targets; clang's runtime libraries follow in ensure_packages, matching its version.
kTestPackages=(libgtest-dev genisoimage time clang)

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
