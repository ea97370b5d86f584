#!/usr/bin/env bash
# The agent against curl on one local SMTP server (aiosmtpd, AUTH LOGIN, messages kept as
# received): a 64 MiB file mailed by `tarnvik --headless --once` (one file-to-e-mail task),
# and by `curl smtp://` sending a message of the same encoded size, runs alternating. Prints
# the median wall-time ratio agent/curl and the peak resident memory of both.
# bench_mail_send.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
runs=${2:-5}
agent="$build/tarnvik"
. "$(dirname "$0")/common.sh"

port=$(free_port)
mkdir -p "$work/mail" "$work/src" "$work/home" "$work/config"
/usr/bin/python3 "$here/../tests/support/smtp_server.py" "$port" "$work/mail" --raw >"$work/smtp.out" 2>&1 &
pid=$!
for _ in $(seq 200); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done

write_init() {  # file
  {
    option_lines
    printf '%s\n' "[Tasks]" "Type = 2" 'Name = "Bench"' "From = \"$1\"" \
      'SMTPserver = "127.0.0.1"' 'Login = "tester"' 'Password = "secret"' "Port = $port" \
      'Email = "agent@bench.test"' 'EmailRcpt = "office@bench.test"' "Copy = 1" "Compression = 0" "Mask = 0" "-"
  } | crlf > "$work/home/Init.txt"
}


file="$work/src/big.bin"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$file"
# curl's message: a head and the same file in base64 lines of 76, so both send as many bytes.
{
  printf 'From: <agent@bench.test>\r\nTo: <office@bench.test>\r\nSubject: big.bin\r\nMIME-Version: 1.0\r\n'
  printf 'Content-Type: application/octet-stream; name="big.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\n'
  base64 -w 76 "$file" | sed 's/$/\r/'
} > "$work/message.eml"

write_init "$file"
: > "$work/agent"; : > "$work/curl"
for _ in $(seq "$runs"); do
  rm -f "$work/mail/"*
  XDG_CONFIG_HOME="$work/config" measure "$agent" --headless --once --home "$work/home" >> "$work/agent"
  saved=$(ls "$work/mail/"*.eml 2>/dev/null) || { echo "agent sent no message" >&2; exit 1; }
  agent_bytes=$(stat -c %s $saved)
  rm -f "$work/mail/"*
  measure curl -s "smtp://127.0.0.1:$port" --user tester:secret --login-options AUTH=LOGIN \
    --mail-from agent@bench.test --mail-rcpt office@bench.test -T "$work/message.eml" >> "$work/curl"
  saved=$(ls "$work/mail/"*.eml 2>/dev/null) || { echo "curl sent no message" >&2; exit 1; }
  curl_bytes=$(stat -c %s $saved)
done
a=$(cut -d' ' -f1 "$work/agent" | median)
c=$(cut -d' ' -f1 "$work/curl" | median)
ra=$(cut -d' ' -f2 "$work/agent" | peak)
rc=$(cut -d' ' -f2 "$work/curl" | peak)
echo "median of $runs runs each, aiosmtpd on 127.0.0.1:$port; message bytes agent $agent_bytes, curl $curl_bytes"
printf '%-8s agent %7.4f s  curl %7.4f s  ratio %5.2f   peak RSS agent %6d KiB  curl %6d KiB\n' \
  "64 MiB" "$a" "$c" "$(echo "$a / $c" | bc -l)" "$ra" "$rc"
