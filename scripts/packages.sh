# Sourced by the setup scripts. missing_packages prints those of its
# Debian packages that are not installed (each after a blank);
# install_packages installs the packages it is given.
missing_packages() {
  # One query for all of them: a built tree's setup stays quick.
  installed="$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
    awk '/ install ok installed$/ { print $1 }')"
  for p in "$@"; do
    printf '%s\n' "$installed" | grep -qxF "$p" || printf ' %s' "$p"
  done
}

install_packages() {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
