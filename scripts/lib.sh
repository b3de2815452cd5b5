# Shared by the scripts: installing what is missing and printing steps.

step() { printf '\n==> %s\n' "$*"; }

# Installs the Debian packages that the build, the tests and the demo need, when missing.
ensure_packages() {
  local wanted=(cmake make g++ libboost-filesystem-dev libgtest-dev xorriso genisoimage
                binutils-mips-linux-gnu clang libclang-rt-14-dev time)
  local missing=()
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
