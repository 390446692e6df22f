#!/bin/sh
# bench/net_fetch.sh: the HTTP client as a whole process (build/bench/http_fetch) beside curl,
# against nginx on loopback, with hyperfine (interleaving is up to it: the runs of each
# command follow each other; run the script twice and compare when the machine is noisy).
#   1 GiB:          http_fetch URL          vs  curl -s -o /dev/null URL
#   2,000 x 1 KiB:  http_fetch URL 2000     vs  curl -s -K list (2,000 URLs, one process,
#                                               one kept-alive connection) and curl -0 -s -K
#                                               list (HTTP/1.0: a connection per request, as
#                                               the client)
# BUILD (default build), RUNS (default 10), OSTREL_BENCH_HOST (default 127.0.0.1).
set -eu
BUILD=${BUILD:-build}
RUNS=${RUNS:-10}
HOST=${OSTREL_BENCH_HOST:-127.0.0.1}
dir=$(mktemp -d /tmp/ostrel_fetch_XXXXXX)
chmod 755 "$dir"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM
mkdir "$dir/www"
head -c 1073741824 /dev/zero >"$dir/www/big.bin"  # real blocks, served from the page cache
head -c 1024 /dev/zero | tr '\0' s >"$dir/www/small.bin"
port=$(python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$HOST")
cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $dir/error.log;
pid $dir/nginx.pid;
events { worker_connections 1024; }
http {
 access_log off;
 sendfile on;
 keepalive_requests 100000;
 client_body_temp_path $dir;
 proxy_temp_path $dir;
 fastcgi_temp_path $dir;
 server { listen $HOST:$port; root $dir/www; }
}
CONF
base="http://$HOST:$port"
i=0
while [ $i -lt 2000 ]; do
  printf 'url = "%s/small.bin"\noutput = "/dev/null"\n' "$base"
  i=$((i + 1))
done >"$dir/urls.txt"
/usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" &
pid=$!
until curl -s -o /dev/null "$base/small.bin"; do sleep 0.1; done
hyperfine -N --warmup 1 --runs "$RUNS" \
  "$BUILD/bench/http_fetch $base/big.bin" "curl -s -o /dev/null $base/big.bin"
hyperfine -N --warmup 1 --runs "$RUNS" \
  "$BUILD/bench/http_fetch $base/small.bin 2000" "curl -s -K $dir/urls.txt" \
  "curl -0 -s -K $dir/urls.txt"
