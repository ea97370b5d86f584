#!/usr/bin/env bash
# TLS transfers, the agent against curl on the same servers, runs alternating: a 256 MiB file
# uploaded and downloaded over explicit FTPS (vsftpd with every login and data connection
# forced onto TLS and session reuse required) and downloaded over HTTPS (nginx). Both clients
# trust the same test authority and negotiate with the same servers, so they meet the same
# TLS version and cipher (printed from the servers' side). Prints the median wall-time ratio
# agent/curl of each, and the full TLS handshakes vsftpd counted for one 1 KiB upload task.
# bench_tls_transfer.sh BUILD_DIR [RUNS] [MIB]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
mib=${3:-256}
agent="$build/tarnvik"
. "$(dirname "$0")/common.sh"

mkdir -p "$work/src" "$work/dl" "$work/home" "$work/config" "$work/www"

# A test authority and a certificate for 127.0.0.1 signed by it; the agent is given the
# authority by its setting, curl by --cacert.
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
(
  cd "$work"
  openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj '/CN=Bench CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl req -new $key -keyout server.key -out server.csr -subj '/CN=127.0.0.1'
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext
) >/dev/null 2>&1

ftp_port=$(free_port)
{
  vsftpd_anonymous "$ftp_port"
  cat <<CONF
ssl_enable=YES
allow_anon_ssl=YES
require_ssl_reuse=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/server.pem
rsa_private_key_file=$work/server.key
debug_ssl=YES
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=NO
vsftpd_log_file=$work/vsftpd.log
CONF
} > "$work/vsftpd.conf"
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
pid=$!
wait_port "$ftp_port"

https_port=$(free_port)
{
  nginx_head
  cat <<CONF
  log_format tls '\$ssl_protocol \$ssl_cipher';
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    access_log $work/tls.log tls;
  }
}
CONF
} > "$work/nginx.conf"
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" >"$work/nginx.out" 2>&1 &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true; wait $nginx_pid 2>/dev/null || true; stop' EXIT
wait_port "$https_port"

write_init() {  # from to port
  {
    option_lines
    echo "TlsCaFile = \"$work/ca.pem\""
    printf '%s\n' "[Tasks]" "Type = 0" 'Name = "Bench"' "From = \"$1\"" \
      "To = \"$2\"" 'Login = "anonymous"' 'Password = "bench@"' "Port = $3" "Copy = 1" "Passive = 1" \
      "Rewrite = 1" "Compression = 0" "Mask = 0" "-"
  } | crlf > "$work/home/Init.txt"
}

run_agent() { XDG_CONFIG_HOME="$work/config" measure "$agent" --headless --once --home "$work/home"; }
ftps="ftp://127.0.0.1:$ftp_port/pub"
curl_ftps=(curl -s --ssl-reqd --cacert "$work/ca.pem" --ftp-pasv --user anonymous:bench@)

ratio() {  # label file-stem
  local a c
  a=$(cut -d' ' -f1 "$work/$2.agent" | median)
  c=$(cut -d' ' -f1 "$work/$2.curl" | median)
  printf '%-22s agent %7.4f s  curl %7.4f s  ratio %5.2f\n' "$1" "$a" "$c" "$(echo "$a / $c" | bc -l)"
}

head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/src/big.bin"
ln "$work/src/big.bin" "$work/www/big.bin"
head -c 1024 /dev/urandom > "$work/src/small.bin"
file="$work/src/big.bin"
for stem in up down https; do : > "$work/$stem.agent"; : > "$work/$stem.curl"; done

# One run of each client on one transfer, the agent's task first; both results checked.
pair() {  # stem task-port from to result curl-command...
  local stem=$1 port=$2 from=$3 to=$4 result=$5
  shift 5
  rm -f "$result"
  write_init "$from" "$to" "$port"
  run_agent >> "$work/$stem.agent"
  cmp -s "$file" "$result" || { echo "agent $stem: the file differs" >&2; exit 1; }
  rm -f "$result"
  measure "$@" >> "$work/$stem.curl"
  cmp -s "$file" "$result" || { echo "curl $stem: the file differs" >&2; exit 1; }
}

https="https://127.0.0.1:$https_port/big.bin"
for _ in $(seq "$runs"); do
  pair up "$ftp_port" "$file" "ftpes://127.0.0.1/pub/big.bin" "$work/root/pub/big.bin" \
    "${curl_ftps[@]}" -T "$file" "$ftps/big.bin"
  # The download takes the file curl has just uploaded.
  pair down "$ftp_port" "ftpes://127.0.0.1/pub/big.bin" "$work/dl/big.bin" "$work/dl/big.bin" \
    "${curl_ftps[@]}" -o "$work/dl/big.bin" "$ftps/big.bin"
  pair https 21 "$https" "$work/dl/big.bin" "$work/dl/big.bin" curl -s --cacert "$work/ca.pem" -o "$work/dl/big.bin" "$https"
done

# What both clients met: vsftpd's last data connection and nginx's requests.
echo "median of $runs runs each, $mib MiB, vsftpd on 127.0.0.1:$ftp_port (explicit FTPS, passive), nginx on $https_port"
echo "vsftpd: $(grep -o 'SSL version: [^,]*, SSL cipher: [^,]*' "$work/vsftpd.log" | sort | uniq -c | tr -s ' ' | paste -sd';')"
echo "nginx:  $(sort "$work/tls.log" | uniq -c | tr -s ' ' | paste -sd';')"
ratio "FTPS upload" up
ratio "FTPS download" down
ratio "HTTPS download" https

# One 1 KiB upload task: its full handshakes in vsftpd's log (a resumed one says "reused").
before=$(wc -l < "$work/vsftpd.log")
rm -f "$work/root/pub/small.bin"
write_init "$work/src/small.bin" "ftpes://127.0.0.1/pub/small.bin" "$ftp_port"
run_agent > /dev/null
cmp -s "$work/src/small.bin" "$work/root/pub/small.bin" || { echo "agent small upload differs" >&2; exit 1; }
tail -n +"$((before + 1))" "$work/vsftpd.log" > "$work/small.log"
echo "1 KiB FTPS upload: full handshakes $(grep -c 'not reused' "$work/small.log" || true)," \
  "resumed $(grep -c 'cipher: [^,]*, reused' "$work/small.log" || true)"
