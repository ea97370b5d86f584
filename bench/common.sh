# Shared by the benchmark scripts, sourced first. It makes the scratch folder $work, and on
# exit stops the background server whose pid a script leaves in $pid and removes $work.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tarnvik-bench-XXXXXX")
pid=
stop() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT

# A TCP port on 127.0.0.1 that was free a moment ago.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

crlf() { sed 's/$/\r/'; }

# The [Options] section of a one-shot agent's Init.txt, one line each.
option_lines() {
  printf '%s\n' "[Options]" "Period = 30" "WatchPeriod = 15" "SyncType = 0" "AutoStart = 0" "MakeConnect = 0" \
    "MakeDisconnect = 0" "Repair = 0" "WatchConnection = 0" "Started = 1" "LogFile = 0" "AttemptNum = 1" \
    "Updates = 0" "RemoveUpdate = 0" "UrgentUpdate = 0" 'UpdatePath = "ftp://update.invalid/%v.zip"' \
    'LogPath = "journal.txt"' "LogMaxSize = 0.50"
}

# Runs a command under /usr/bin/time; prints "seconds kilobytes". The wall time is taken here
# in nanoseconds, as time's own is in hundredths, too coarse for a small file.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || { echo "failed: $*" >&2; tail -20 "$work/out.txt" >&2; exit 1; }
  end=$(date +%s%N)
  awk -F': ' -v ns=$((end - start)) '/Maximum resident set size/ { kb = $2 } END { printf "%.4f %d\n", ns / 1e9, kb }' \
    "$work/time.txt"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() { sort -g | tail -1; }

# Waits (bounded) until something listens on 127.0.0.1:PORT; ends the script when nothing does.
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

# An anonymous vsftpd's configuration on 127.0.0.1:PORT serving $work/root, whose /pub (made
# here) is writable; a script adds the lines its runs need.
vsftpd_anonymous() {  # port
  mkdir -p "$work/root/pub" "$work/empty"
  chmod 0777 "$work/root/pub"
  if id ftp >/dev/null 2>&1; then chown ftp:ftp "$work/root/pub"; fi
  cat <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
anon_root=$work/root
secure_chroot_dir=$work/empty
ftp_username=ftp
seccomp_sandbox=NO
connect_from_port_20=NO
pasv_enable=YES
CONF
}

# The head of an nginx configuration with every file in $work, up to inside its http block; a
# script adds its server blocks and the closing brace.
nginx_head() {
  cat <<CONF
daemon off;
worker_processes 1;
user root;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work;
  proxy_temp_path $work;
  fastcgi_temp_path $work;
  uwsgi_temp_path $work;
  scgi_temp_path $work;
  default_type application/octet-stream;
CONF
}
