#!/usr/bin/env bash
# The agent against OpenSSH's `sftp -b` on one local sshd (internal-sftp, one cipher for
# both): a file uploaded and downloaded by `tarnvik --headless --once` (one SFTP task, key
# login) and by sftp, runs alternating. Prints the median wall-time ratio agent/sftp per
# direction, and the peak resident memory of both; then the same through bench/delay_proxy.py
# holding every byte back DELAY_MS each way.
# bench_sftp_transfer.sh BUILD_DIR [RUNS] [MIB] [DELAY_MS] [DELAY_MIB]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
mib=${3:-256}
delay_ms=${4:-100}
delay_mib=${5:-16}
agent="$build/tarnvik"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
cipher=aes128-gcm@openssh.com

port=$(free_port)
mkdir -p "$work/root" "$work/src" "$work/dl" "$work/home" "$work/config/tarnvik/ssh"
chmod 0700 "$work/config/tarnvik/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/config/tarnvik/ssh/id_ed25519"
cp "$work/config/tarnvik/ssh/id_ed25519.pub" "$work/authorized_keys"
# sshd running as root wants its privilege separation folder.
if [ "$(id -u)" = 0 ]; then mkdir -p /run/sshd; fi
cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
UsePAM no
StrictModes no
PermitRootLogin yes
PasswordAuthentication no
KbdInteractiveAuthentication no
Ciphers $cipher
Subsystem sftp internal-sftp
CONF
/usr/sbin/sshd -D -e -f "$work/sshd_config" >"$work/sshd.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done
user=$(id -un)

proxy=
proxy_port=
stop_all() {
  if [ -n "$proxy" ]; then kill "$proxy" 2>/dev/null || true; wait "$proxy" 2>/dev/null || true; fi
  stop
}
trap stop_all EXIT

# The host key for both clients, under the port they are given.
known_hosts() {  # port
  printf '[127.0.0.1]:%s %s\n' "$1" "$(cut -d' ' -f1-2 "$work/host_key.pub")" > "$work/config/tarnvik/ssh/known_hosts"
}

# One SFTP task in the program folder's Init.txt.
write_init() {  # from to
  {
    option_lines
    printf '%s\n' "[Tasks]" "Type = 0" 'Name = "Bench"' "From = \"$1\"" \
      "To = \"$2\"" "Login = \"$user\"" 'Password = ""' "Port = 21" "Copy = 1" "Passive = 1" \
      "Rewrite = 1" "Compression = 0" "Mask = 0" "-"
  } | crlf > "$work/home/Init.txt"
}

run_agent() { XDG_CONFIG_HOME="$work/config" measure "$agent" --headless --once --home "$work/home"; }
run_sftp() {  # port batch-line
  printf '%s\n' "$2" > "$work/batch"
  measure sftp -q -b "$work/batch" -P "$1" -i "$work/config/tarnvik/ssh/id_ed25519" -c "$cipher" \
    -o UserKnownHostsFile="$work/config/tarnvik/ssh/known_hosts" -o GlobalKnownHostsFile=/dev/null \
    -o BatchMode=yes -o IdentitiesOnly=yes -F /dev/null "$user@127.0.0.1"
}

bench() {  # port label file
  local p=$1 label=$2 file=$3 name
  name=$(basename "$file")
  known_hosts "$p"
  : > "$work/up.agent"; : > "$work/up.sftp"; : > "$work/down.agent"; : > "$work/down.sftp"
  for _ in $(seq "$runs"); do
    rm -f "$work/root/$name"
    write_init "$file" "sftp://127.0.0.1:$p$work/root/$name"
    run_agent >> "$work/up.agent"
    cmp -s "$file" "$work/root/$name" || { echo "agent upload differs" >&2; exit 1; }
    rm -f "$work/root/$name"
    run_sftp "$p" "put $file $work/root/$name" >> "$work/up.sftp"
    cmp -s "$file" "$work/root/$name" || { echo "sftp upload differs" >&2; exit 1; }

    rm -f "$work/dl/$name"
    write_init "sftp://127.0.0.1:$p$work/root/$name" "$work/dl/$name"
    run_agent >> "$work/down.agent"
    cmp -s "$file" "$work/dl/$name" || { echo "agent download differs" >&2; exit 1; }
    rm -f "$work/dl/$name"
    run_sftp "$p" "get $work/root/$name $work/dl/$name" >> "$work/down.sftp"
    cmp -s "$file" "$work/dl/$name" || { echo "sftp download differs" >&2; exit 1; }
  done
  for dir in up down; do
    local a c ra rc
    a=$(cut -d' ' -f1 "$work/$dir.agent" | median)
    c=$(cut -d' ' -f1 "$work/$dir.sftp" | median)
    ra=$(cut -d' ' -f2 "$work/$dir.agent" | peak)
    rc=$(cut -d' ' -f2 "$work/$dir.sftp" | peak)
    printf '%-18s %-5s agent %8.4f s  sftp %8.4f s  ratio %5.2f   peak RSS agent %6d KiB  sftp %6d KiB\n' \
      "$label" "$dir" "$a" "$c" "$(echo "$a / $c" | bc -l)" "$ra" "$rc"
  done
}

head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/src/big.bin"
echo "median of $runs runs each, sshd on 127.0.0.1:$port, cipher $cipher"
bench "$port" "$mib MiB loopback" "$work/src/big.bin"

if [ "$delay_ms" -gt 0 ]; then
  head -c $((delay_mib * 1024 * 1024)) /dev/urandom > "$work/src/delayed.bin"
  proxy_port=$(free_port)
  /usr/bin/python3 "$here/delay_proxy.py" "$proxy_port" "$port" "$delay_ms" "$work/proxy.log" raw &
  proxy=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$proxy_port") 2>/dev/null && break
    sleep 0.05
  done
  bench "$proxy_port" "$delay_mib MiB ${delay_ms} ms" "$work/src/delayed.bin"
fi
