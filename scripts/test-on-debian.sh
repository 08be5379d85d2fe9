#!/usr/bin/env bash
# Runs the README's test command on a fresh machine of a Debian release: a minbase root made by
# debootstrap from the Debian archive this machine's apt already uses, with the sources a new
# machine has (the release, its -updates and its security suite), the committed tree at
# /src/main and ../shared at /src/shared, and nothing of this machine's environment inside.
#
#   sudo scripts/test-on-debian.sh bookworm|trixie [--fresh] [--site-certificates]
#
# Needs root (debootstrap, mounts, namespaces). The pristine root (nothing installed beyond
# debootstrap's minbase) is kept in /var/cache/kelvo-test-roots/RELEASE for a week; --fresh makes
# a new one. --site-certificates gives the root the certificate authorities this machine's
# administrator added (/usr/local/share/ca-certificates), as a new machine of the same site would
# have them: for a network that reaches npm's registry only through a proxy of its own. Everything
# else lives in a working root that is removed at the end. Not for CI: the
# three builds take tens of minutes on a small machine.
set -euo pipefail

cache_dir=/var/cache/kelvo-test-roots
cache_days=7

usage() {
  echo "usage: $0 RELEASE [--fresh] [--site-certificates]   (RELEASE: a Debian suite, e.g. bookworm or trixie)" >&2
  exit 2
}

[ $# -ge 1 ] || usage
release=$1
shift
fresh=false
site_certificates=false
for arg in "$@"; do
  case $arg in
    --fresh) fresh=true ;;
    --site-certificates) site_certificates=true ;;
    *) usage ;;
  esac
done
[[ $release =~ ^[a-z]+$ ]] || usage

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: must run as root: it makes a Debian root with debootstrap, mounts file systems" \
    "in it and enters it in namespaces of its own. Try: sudo $0 $release" >&2
  exit 2
fi

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
shared=$(realpath "$repo/../shared")
[ -d "$shared" ] || {
  echo "$0: $repo/../shared is missing" >&2
  exit 1
}

start=$(date +%s)
phase_start=$start
phases=()
# phase_done <name>: prints and records how long the phase that just ended took.
phase_done() {
  local now
  now=$(date +%s)
  phases+=("$(printf '%-18s %5d s' "$1" $((now - phase_start)))")
  echo "--- $1: $((now - phase_start)) s"
  phase_start=$now
}

# The Debian archive and security archive this machine's apt uses, read from its sources
# (one-line and deb822 formats): the entries that carry the host's own suite and its -security.
# The host's own file, not one of the tree's: there is nothing for shellcheck to follow.
# shellcheck source=/dev/null
host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
apt_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # "deb [options] URI SUITE COMPONENTS..." -> "URI SUITE"
    sed -E -n 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+).*/\2 \3/p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print uri[i], suite[j]
        types = ""; enabled = ""; nu = 0; ns = 0
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key)
        if (key == "types") { $1 = ""; types = $0 " " }
        else if (key == "enabled") enabled = tolower($2)
        else if (key == "uris") for (i = 2; i <= NF; i++) uri[++nu] = $i
        else if (key == "suites") for (i = 2; i <= NF; i++) suite[++ns] = $i
      }
      END { flush() }' "$f"
  done
}
mirror=$(apt_entries | awk -v s="$host_codename" '$2 == s { print $1; exit }')
security=$(apt_entries | awk -v s="$host_codename-security" '$2 == s { print $1; exit }')
if [ -z "$host_codename" ] || [ -z "$mirror" ] || [ -z "$security" ]; then
  echo "$0: could not find the Debian archive and security archive in this machine's apt" \
    "sources (looked for the suites '$host_codename' and '$host_codename-security')" >&2
  exit 1
fi
mirror=${mirror%/}
security=${security%/}
echo "--- Debian $release from $mirror (security: $security)"

if ! command -v debootstrap >/dev/null; then
  echo "--- installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap; }
fi

work=$(mktemp -d /var/tmp/kelvo-test-on-debian.XXXXXX)
root=$work/root
# The working root is removed only once nothing is mounted in it: every mount is made inside
# a private mount namespace that ends with the run, so this is a check, not a wait.
cleanup() {
  local status=$?
  if awk -v w="$work" '$5 == w || index($5, w "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo; then
    echo "$0: something is still mounted under $work; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The pristine root: made by debootstrap (inside its own mount namespace, so that the mounts
# of its second stage end with it) and cached as it came out; the working root is a copy.
cached=$cache_dir/$release
mkdir -p "$cache_dir"
exec 9>"$cache_dir/$release.lock"
flock 9 # one run at a time makes or copies a release's pristine root
if [ "$fresh" = true ] || [ ! -d "$cached" ] || [ -n "$(find "$cached" -maxdepth 0 -mtime +$cache_days)" ]; then
  echo "--- debootstrap $release"
  partial=$cache_dir/$release.partial
  rm -rf --one-file-system "$partial"
  unshare --mount bash -c 'mount --make-rprivate / && exec "$@"' - \
    debootstrap --variant=minbase "$release" "$partial" "$mirror"
  rm -rf --one-file-system "$cached"
  mv "$partial" "$cached"
  touch "$cached" # its age decides when the cache is made anew
  phase_done "debootstrap"
fi
echo "--- copy of the pristine root"
cp -a "$cached" "$root"
exec 9>&-
phase_done "root copy"

# What a new machine has: the release, its updates and its security suite.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
EOF
cp --dereference /etc/resolv.conf "$root/etc/resolv.conf"
if [ "$site_certificates" = true ]; then
  # Taken in by update-ca-certificates when the dependencies install ca-certificates.
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -r --dereference /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  echo "--- with this machine's site certificates: $(find /usr/local/share/ca-certificates \
    -name '*.crt' | wc -l) from /usr/local/share/ca-certificates"
fi
# The installer writes /etc/hosts on every Debian machine; debootstrap does not, and without
# it "localhost" does not resolve (Selenium, for one, reaches its driver by that name).
[ -e "$root/etc/hosts" ] || cat >"$root/etc/hosts" <<EOF
127.0.0.1	localhost
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
EOF

[ -z "$(git -C "$repo" status --porcelain)" ] ||
  echo "--- note: the tree has uncommitted changes; only the committed tree (HEAD) is tested"
echo "--- the committed tree ($(git -C "$repo" rev-parse --short HEAD)) and shared/"
mkdir -p "$root/src/main" "$root/src/shared"
git -C "$repo" archive HEAD | tar -x -C "$root/src/main"
cp -a "$shared/." "$root/src/shared/"
phase_done "tree copy"

# What runs inside the root: the install, with this machine's network, then the test script
# without it. The one stage that fetches from a registry (the WebdriverIO example's npm ci)
# finds its packages in npm's cache, filled during the install from every npm lock file of the
# tree, and reads them offline.
cat >"$root/src/inside.sh" <<'INSIDE'
set -u
cd /src/main
started=$SECONDS
status=passed
if scripts/install-deps.sh; then
  while IFS= read -r lock; do
    folder=$(mktemp -d)
    tar -C "$(dirname "$lock")" --exclude=node_modules -cf - . | tar -C "$folder" -xf -
    # Node reads the system's certificates (site ones included) only when told to.
    (cd "$folder" && NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
      npm ci --ignore-scripts --no-audit --no-fund >/dev/null) ||
      echo "--- npm could not fill its cache from $lock"
    rm -rf "$folder"
  done < <(find . -name package-lock.json -not -path '*/node_modules/*')
else
  status=failed
fi
printf 'KELVO-STAGE\tdependencies\t%s\t%d\n' "$status" $((SECONDS - started))
[ "$status" = passed ] || exit 1
exec unshare --net env npm_config_offline=true \
  bash -c 'ip link set lo up && exec bash scripts/test.sh'
INSIDE

echo "--- bash scripts/test.sh inside Debian $release"
# Inside: a private mount namespace and PID namespace (every mount and every process left ends
# with it), the root's own /dev with a new devpts instance, and a clean environment. The root
# is entered by pivot_root, not chroot: in a chroot nothing can make namespaces, so the web
# sandbox (bubblewrap) could not start. The dependencies are installed first, with the
# machine's network; the test script then runs in a network namespace of its own, holding only
# a loopback interface, so that no display or server of this machine (an X server's abstract
# socket, a display number in use) is seen in there. unshare ignores SIGINT and SIGTERM while
# it waits; killing it kills the namespace's first process (--kill-child), and with it every
# process inside. It runs as a job of its own (set -m), so that it does not start with SIGINT
# ignored, as a script's background commands otherwise do.
mkfifo "$work/output"
# The test script prints a line for scripts after each stage: KELVO-STAGE, the name, passed or
# failed, and its seconds, separated by tabs; the install step inside prints one of the same
# form. Those go to the summary; the stage headings ("=== name") are shown with their time.
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    KELVO-STAGE$'\t'*)
      IFS=$'\t' read -r _ name result seconds <<<"$line"
      printf '%s\t%s\t%s\n' "$name" "$result" "$seconds" >>"$work/stages"
      ;;
    "=== "*) printf '%s [+%d s]\n' "$line" $(($(date +%s) - phase_start)) ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$work/output" &
filter=$!
set -m
# The script in single quotes is meant to expand inside the new namespaces, not here.
# shellcheck disable=SC2016
unshare --mount --pid --fork --kill-child bash -euc '
  root=$1
  mount --make-rprivate /
  mount --bind "$root" "$root" # pivot_root needs the new root to be a mount
  mount -t proc proc "$root/proc" # a fresh one, of this PID namespace
  mount -t sysfs sys "$root/sys"
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
  [ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  cd "$root"
  mkdir -p .host
  pivot_root . .host
  cd /
  umount -l /.host
  rmdir /.host
  exec /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root CI=true LANG=C.UTF-8 \
    bash /src/inside.sh </dev/null
' - "$root" </dev/null >"$work/output" 2>&1 &
inside=$!
set +m
trap 'kill -KILL "$inside" 2>/dev/null; wait "$inside" "$filter" 2>/dev/null
  echo "--- interrupted: everything inside was ended; the working root is removed"; exit 130' INT TERM
set +e
wait "$inside"
status=$?
wait "$filter"
set -e
trap 'exit 130' INT TERM
phase_done "test command"

echo "--- times for Debian $release:"
printf '    %s\n' "${phases[@]}"
# The stages inside, as they reported themselves.
if [ -s "$work/stages" ]; then
  while IFS=$'\t' read -r name result seconds; do
    printf '      %-26s %-6s %5d s\n' "$name" "$result" "$seconds"
  done <"$work/stages"
fi
printf '    %-18s %5d s\n' "total" $(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  echo "Failed on Debian $release: bash scripts/test.sh exited $status."
  exit "$status"
fi
echo "All stages passed."
