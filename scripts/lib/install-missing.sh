# install_missing PACKAGE...: installs those of the Debian packages that are
# not installed yet, as root or through sudo, saying which on standard error.
# When every one is there it does nothing at all, not even apt-get update,
# so a machine that has them needs no network. Sourced (POSIX sh) by
# scripts/setup.sh, bench/run and fuzz/build.sh.
install_missing() {
  install_missing_absent=""
  for install_missing_package in "$@"; do
    dpkg-query -W -f='${Status}' "$install_missing_package" 2>/dev/null | grep -q "install ok installed" ||
      install_missing_absent="$install_missing_absent $install_missing_package"
  done
  [ -n "$install_missing_absent" ] || return 0
  echo "Installing:$install_missing_absent" >&2
  install_missing_sudo=""
  [ "$(id -u)" -eq 0 ] || install_missing_sudo="sudo"
  $install_missing_sudo apt-get update -qq >&2
  # env, not a plain assignment: sudo would drop it from the environment.
  # The list is split into its package names on purpose.
  # shellcheck disable=SC2086
  $install_missing_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $install_missing_absent >&2
}
