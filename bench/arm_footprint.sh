#!/usr/bin/env bash
# What the agent costs a small terminal, native beside armhf under qemu-user: the stripped
# binary's size, and the peak resident memory of `tarnvik --headless --once` downloading a
# 64 MiB file from a local vsftpd (curl's beside it, in the same run). Under qemu the peak
# includes the emulator's own memory, so the armhf idle run (--TestMe) is shown as well.
# arm_footprint.sh NATIVE_BUILD ARMHF_BUILD   (Release builds of tarnvik)
set -euo pipefail
native=$(cd "$1" && pwd)
armhf=$(cd "$2" && pwd)
. "$(dirname "$0")/common.sh"

port=$(free_port)
mkdir -p "$work/root/pub" "$work/empty" "$work/home" "$work/config"
chmod 0777 "$work/root/pub"
if id ftp >/dev/null 2>&1; then chown ftp:ftp "$work/root/pub"; fi
printf '%s\n' listen=YES listen_ipv6=NO listen_address=127.0.0.1 "listen_port=$port" background=NO \
  anonymous_enable=YES local_enable=NO no_anon_password=YES anon_world_readable_only=NO write_enable=YES \
  anon_upload_enable=YES anon_other_write_enable=YES anon_umask=022 \
  "anon_root=$work/root" "secure_chroot_dir=$work/empty" ftp_username=ftp seccomp_sandbox=NO \
  pasv_enable=YES xferlog_enable=NO > "$work/vsftpd.conf"
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/root/pub/f.bin"

{
  option_lines
  printf '%s\n' "[Tasks]" "Type = 0" 'Name = "Bench"' \
    'From = "ftp://127.0.0.1/pub/f.bin"' "To = \"$work/f.bin\"" 'Login = "anonymous"' 'Password = "bench@"' \
    "Port = $port" "Copy = 1" "Passive = 1" "Rewrite = 1" "Compression = 0" "Mask = 0" "-"
} | sed 's/$/\r/' > "$work/home/Init.txt"

peak_kib() {  # command...: its peak RSS in KiB
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}
download() {  # runner...: the download's peak RSS, after checking the file arrived whole
  rm -f "$work/f.bin"
  local kib
  kib=$(XDG_CONFIG_HOME="$work/config" peak_kib "$@" --headless --once --home "$work/home")
  cmp -s "$work/root/pub/f.bin" "$work/f.bin" || { echo "download differs: $*" >&2; exit 1; }
  echo "$kib"
}
stripped() {  # strip-program binary: the stripped size in bytes
  "$1" -o "$work/stripped" "$2"
  stat -c %s "$work/stripped"
}

echo "stripped tarnvik: x86-64 $(stripped strip "$native/tarnvik") B, armhf $(stripped arm-linux-gnueabihf-strip "$armhf/tarnvik") B"
rm -f "$work/c.bin"
curl_kib=$(peak_kib curl -s --ftp-pasv --user anonymous:bench@ -o "$work/c.bin" "ftp://127.0.0.1:$port/pub/f.bin")
echo "peak RSS, 64 MiB download: x86-64 agent $(download "$native/tarnvik") KiB, curl $curl_kib KiB"
echo "peak RSS, 64 MiB download: armhf agent under qemu-arm $(download qemu-arm "$armhf/tarnvik") KiB;" \
  "qemu-arm running the agent's --TestMe only: $(peak_kib qemu-arm "$armhf/tarnvik" --TestMe) KiB," \
  "x86-64 --TestMe: $(peak_kib "$native/tarnvik" --TestMe) KiB"
