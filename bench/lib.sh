# Shared by the benchmark scripts: a private nginx and wrk measurements.
# Source it after setting `work` (a temporary folder) and `pids` (an array).

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_nginx HTTP_PORT HTTPS_PORT CERT KEY: serves a 200 with a three-byte
# body on both ports until the script ends.
start_nginx() {
  local http=$1 https=$2 cert=$3 key=$4
  mkdir -p "$work/nginx/logs"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$http;
    listen 127.0.0.1:$https ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / { return 200 "abc"; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.log" &
  pids+=($!)
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$http/" && return 0
    sleep 0.1
  done
  echo "bench: nginx did not start" >&2
  return 1
}

# measure URL CONNECTIONS SECONDS [wrk options...]: prints
# "requests/s p50 p75 p90 p99".
measure() {
  local url=$1 connections=$2 seconds=$3
  shift 3
  local threads=$(( connections < 4 ? connections : 4 ))
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency "$@" "$url" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +75%/ { p75 = $2 } /^ +90%/ { p90 = $2 } /^ +99%/ { p99 = $2 }
    END { print rps, p50, p75, p90, p99 }'
}
