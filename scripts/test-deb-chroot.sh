#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 chroot, starts
# `orni415ctl --help`, the simulated relay and the panel (offscreen, as an
# ordinary user, connected to the simulator), then purges the package and
# checks that none of its files is left; only the user's data stays.
#
#   sudo ./scripts/test-deb-chroot.sh [orni415_VERSION_amd64.deb]
#
# Without an argument the package is built first (scripts/package.sh). Needs
# root, debootstrap and the Debian mirror; not part of CI (several minutes).
# ORNI_CHROOT names the chroot folder (default: a new temporary one, removed
# at the end); ORNI_MIRROR the mirror (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test-deb-chroot: run as root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "test-deb-chroot: apt-get install debootstrap" >&2; exit 1; }

deb=${1:-}
if [ -z "$deb" ]; then
    deb=$(./scripts/package.sh "$(mktemp -d)" | tail -n 1)
fi
deb=$(realpath "$deb")
mirror=${ORNI_MIRROR:-http://deb.debian.org/debian}
root=${ORNI_CHROOT:-$(mktemp -d /var/tmp/orni415-chroot.XXXXXX)}
keep_root=${ORNI_CHROOT:+yes}

say() { printf '\n== %s\n' "$*"; }
mounted=()
cleanup() {
    local m
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    [ -n "$keep_root" ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as_user() { chroot --userspec=panel:panel "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
                HOME=/home/panel XDG_RUNTIME_DIR=/home/panel/run "$@"; }

chmod 755 "$root"   # mktemp makes it private; apt's own user reads below it
if [ ! -x "$root/usr/bin/apt-get" ]; then
    say "debootstrap bookworm into $root"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
fi
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root id -u panel >/dev/null 2>&1 || in_root useradd -m -U -s /bin/sh panel

# Everything on the system before the package, to compare after its removal.
listing() {
    in_root find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /tmp -o -path /home \
        -o -path /root -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \
        -o -path /run \) -prune -o -print | sort
}

say "install $(basename "$deb") with its dependencies"
cp "$deb" "$root/tmp/orni415.deb"
in_root apt-get update -qq
# Dependencies first, so the listings below differ by the package's own files.
deps=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $deps"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    $(echo "$deps" | sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g') >/dev/null
listing > "$root/tmp/before.txt"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/orni415.deb
in_root dpkg -L orni415 > "$root/tmp/owned.txt"
echo "files of the package: $(wc -l < "$root/tmp/owned.txt")"

say "orni415ctl --help"
as_user orni415ctl --help
for page in CPL_ORNI415-07 orni415ctl orni415-sim; do
    [ -f "$root/usr/share/man/man1/$page.1.gz" ] || { echo "manual page of $page is missing"; exit 1; }
done
[ -f "$root/usr/share/applications/ru.tarvel.orni415.desktop" ] || { echo "desktop entry is missing"; exit 1; }
[ -f "$root/usr/share/doc/orni415/changelog.gz" ] || { echo "changelog is missing"; exit 1; }

say "orni415-sim and the panel offscreen, connected"
as_user mkdir -p -m 700 /home/panel/run
as_user sh -c 'orni415-sim --tcp 127.0.0.1:0 --demo --no-stdin > /home/panel/sim.out 2>&1 & echo $! > /home/panel/sim.pid'
for _ in $(seq 100); do grep -q '^READY tcp' "$root/home/panel/sim.out" 2>/dev/null && break; sleep 0.2; done
port=$(sed -n 's/^READY tcp .*:\([0-9]*\)$/\1/p' "$root/home/panel/sim.out")
[ -n "$port" ] || { echo "the simulator did not start"; cat "$root/home/panel/sim.out"; exit 1; }
as_user orni415ctl --tcp "127.0.0.1:$port" identify
as_user orni415ctl demo-profile --dir /home/panel/.config --tcp "127.0.0.1:$port"
cat > "$root/home/panel/screen.json" <<'JSON'
{"screens": [{"name": "s", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
as_user sh -c 'QT_QPA_PLATFORM=offscreen:configfile=/home/panel/screen.json CPL_ORNI415-07 \
    > /home/panel/panel.out 2>&1 & echo $! > /home/panel/panel.pid'
panel=$(cat "$root/home/panel/panel.pid")
data=$root/home/panel/.local/share/CPL_ORNI415
connected=
for _ in $(seq 150); do
    kill -0 "$panel" 2>/dev/null || break
    # The main window's link to the simulator is up (state 01 to its port).
    if [ -d "$data/orni_db" ] && awk -v p="$(printf '%04X' "$port")" 'NR > 1 && $4 == "01" && $3 ~ ":" p "$" {f=1} END {exit !f}' /proc/net/tcp; then
        connected=yes; break
    fi
    sleep 0.2
done
[ -n "$connected" ] || { echo "the panel did not start and connect"; cat "$root/home/panel/panel.out"; exit 1; }
echo "panel running (pid $panel), working folders in ~/.local/share/CPL_ORNI415, linked to the simulator"
[ ! -e "$root/usr/bin/orni_db" ] && [ ! -e "$root/usr/bin/orni_settings" ] || { echo "working folders made in /usr/bin"; exit 1; }
kill -TERM "$panel"
for _ in $(seq 100); do kill -0 "$panel" 2>/dev/null || break; sleep 0.2; done
kill -0 "$panel" 2>/dev/null && { echo "the panel did not end on SIGTERM"; exit 1; }
kill -TERM "$(cat "$root/home/panel/sim.pid")" 2>/dev/null || true

say "purge orni415"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq orni415 >/dev/null
listing > "$root/tmp/after.txt"
left=$(comm -13 "$root/tmp/before.txt" "$root/tmp/after.txt")
stray=$(while read -r f; do if [ -e "$root$f" ] && [ ! -d "$root$f" ]; then echo "$f"; fi; done < "$root/tmp/owned.txt")
if [ -n "$left$stray" ]; then
    echo "left behind:"; printf '%s\n' $left $stray
    exit 1
fi
[ -d "$data/orni_db" ] || { echo "the user's data went with the package"; exit 1; }
echo "nothing of the package is left; the user's data stays in ~/.local/share/CPL_ORNI415"
say "passed"
