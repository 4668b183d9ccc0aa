#!/usr/bin/env bash
# The streaming tests' RTMP server: nginx with its RTMP module on loopback, recording every stream it
# receives, and its stream module as a TLS front for RTMPS, with a certificate authority made here.
# Everything lives in a fresh temporary folder whose path is kept in <pointer file>.
# Usage: nginx_fixture.sh start|stop|restart|cleanup <pointer file>
#   start    makes the folder, the certificates and the configuration on free ports, starts nginx
#   stop     nginx -s stop (the test's "server goes away"); restart starts it again on the same ports
#   cleanup  stops nginx if it runs and removes the folder
# The folder holds: ports (RTMP_PORT=... TLS_PORT=...), ca.pem, records/<key>.flv, error.log.
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
action=$1
pointer=$2
modules=/usr/lib/nginx/modules

run_nginx() {  # run_nginx <dir> [signal]
  local dir=$1
  if [[ $# -gt 1 ]]; then
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -s "$2"
  else
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
  fi
}

wait_listening() {  # wait_listening <port>: until something accepts on 127.0.0.1:<port>
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

write_config() {  # write_config <dir> <rtmp port> <tls port>
  local dir=$1 user_line=""
  # As root the workers would run as nobody, who cannot write into the private folder.
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat >"$dir/nginx.conf" <<CONF
load_module $modules/ngx_rtmp_module.so;
load_module $modules/ngx_stream_module.so;
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$2;
    application live {
      live on;
      record all;
      record_path $dir/records;
      record_unique off;
    }
  }
}
stream {
  server {
    listen 127.0.0.1:$3 ssl;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    proxy_pass 127.0.0.1:$2;
  }
}
CONF
}

case "$action" in
  start)
    dir=$(mktemp -d)
    echo "$dir" >"$pointer"
    mkdir -p "$dir/records"
    # A test authority and a certificate for localhost only (no IP address in it).
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lumenark test CA" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost\n' >"$dir/san.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
      -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
    # nginx cannot listen on port 0 and tell, so try free-looking ports until it starts on them.
    for _ in $(seq 1 20); do
      rtmp_port=$((20000 + RANDOM % 40000))
      tls_port=$((20000 + RANDOM % 40000))
      [[ $rtmp_port == "$tls_port" ]] && continue
      write_config "$dir" "$rtmp_port" "$tls_port"
      if run_nginx "$dir" 2>>"$dir/start.log"; then
        if wait_listening "$rtmp_port" && wait_listening "$tls_port"; then
          printf 'RTMP_PORT=%s\nTLS_PORT=%s\n' "$rtmp_port" "$tls_port" >"$dir/ports"
          echo "nginx: rtmp on 127.0.0.1:$rtmp_port, rtmps front on 127.0.0.1:$tls_port, in $dir"
          exit 0
        fi
        run_nginx "$dir" stop || true
      fi
    done
    echo "nginx did not start:"; cat "$dir/start.log" "$dir/error.log" 2>/dev/null
    exit 1
    ;;
  stop)
    dir=$(cat "$pointer")
    run_nginx "$dir" stop
    for _ in $(seq 1 300); do [[ -f "$dir/nginx.pid" ]] || break; sleep 0.1; done
    ;;
  restart)
    dir=$(cat "$pointer")
    . "$dir/ports"
    run_nginx "$dir"
    wait_listening "$RTMP_PORT"
    ;;
  cleanup)
    [[ -f "$pointer" ]] || exit 0
    dir=$(cat "$pointer")
    if [[ -f "$dir/nginx.pid" ]]; then run_nginx "$dir" stop || true; fi
    for _ in $(seq 1 300); do [[ -f "$dir/nginx.pid" ]] || break; sleep 0.1; done
    rm -rf "$dir" "$pointer"
    ;;
  *)
    echo "usage: $0 start|stop|restart|cleanup <pointer file>" >&2
    exit 2
    ;;
esac
