#!/bin/sh
# nginx from Debian as a real file server for the tests of resumed
# downloads (ranges, ETag, Last-Modified and If-Range as a real server does
# them): "start FOLDER" serves FOLDER/www on 127.0.0.1 at a free port, with
# the project's own configuration and every temporary and log path inside
# FOLDER, and writes the port to FOLDER/port; "stop FOLDER" ends it. Without
# nginx the port file is not written and the tests that need it skip.
set -u
folder=$2
case "$1" in
  start)
    rm -f "$folder/port"
    if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
      echo "nginx: not installed; its tests skip"
      exit 0
    fi
    mkdir -p "$folder/www/etag" "$folder/www/dated" "$folder/temp"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$folder/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 64; }
http {
  log_format transfer '\$request_uri \$status \$body_bytes_sent range=\$http_range if_range=\$http_if_range';
  access_log $folder/access.log transfer;
  client_body_temp_path $folder/temp/body;
  proxy_temp_path $folder/temp/proxy;
  fastcgi_temp_path $folder/temp/fastcgi;
  uwsgi_temp_path $folder/temp/uwsgi;
  scgi_temp_path $folder/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $folder/www;
    # Files served with Last-Modified as their only validator.
    location /dated/ { etag off; }
  }
}
CONF
    PATH=$PATH:/usr/sbin nginx -c "$folder/nginx.conf" -p "$folder" -e "$folder/error.log" || exit 1
    echo "$port" >"$folder/port"
    ;;
  stop)
    if [ -f "$folder/nginx.pid" ]; then
      kill "$(cat "$folder/nginx.pid")" 2>/dev/null
      rm -f "$folder/nginx.pid"
    fi
    rm -f "$folder/port"
    ;;
esac
exit 0
