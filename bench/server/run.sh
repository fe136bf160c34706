#!/usr/bin/env bash
# Benchmark of the local server against Debian's nginx serving the same staged tree from disk.
# wrk on loopback, 64 keep-alive connections, a small file and a large one; our server holds 10,000
# idle connections throughout. Prints requests per second, p99 latency, the ratio to nginx, each
# server's CPU time per 1000 requests and our server's peak resident memory. Both servers write their
# request log to a file. Then a 200 MiB request body on one kept-alive connection: each server's CPU time
# for it and its wall time.
# With --hostile the same rounds run again, each server in turn held under a mix of about 4,000
# hostile connections (bench/server/hostile_mix.mjs, header tricklers among them), 2,000 stalled
# pipelined writers and one-byte connections that fill our servers' descriptors (the idle ones closed for
# them), and it prints our figures under the mix beside nginx's under the same mix and beside ours
# without it, what each kind of the mix saw (a slow honest download among them), each server's peak
# resident memory during its mix, and what fresh clients got while the mix was held
# (bench/server/first_byte.mjs): the time to the first byte, how many got nothing and how many were
# answered in full, without and with a 6 KB Cookie.
# Our servers run under a descriptor limit of ZOLK_SERVE_FD_LIMIT (default 20000); nginx keeps its own
# setup, so the same number of one-byte connections leaves most of its descriptors free.
# ZOLK_SERVE_BEFORE=<another build's zolk-serve> measures that server too, as "before", in the same
# rounds (with its own 10,000 idle connections and its own mix).
# Usage: bench/server/run.sh [--hostile] [seconds per run, default 10] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
hostile=false
if [[ ${1:-} == --hostile ]]; then hostile=true; shift; fi
duration=${1:-10}
rounds=${2:-3}
idle=10000
connections=64
threads=4
fd_limit=${ZOLK_SERVE_FD_LIMIT:-20000}

# Room for the idle connections: up to the hard limit (raised further where this shell may).
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if (($(ulimit -n) < idle + 1000)); then echo "open-file limit $(ulimit -n) is too low for $idle idle connections" >&2; exit 1; fi
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLK_SERVER_HOST=127.0.0.1 -DZOLK_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" --target zolk-serve zolk-held-peers >/dev/null
tree="$(realpath "$build/tree")"
export ZOLK_HELD_PEERS="$PWD/$build/tests/server/zolk-held-peers"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; echo "port $1 never opened" >&2; exit 1; }

small=html/style.css
large=html/libs/vue.esm-browser.js

# CPU time (user and system, in clock ticks) that the processes and their children have used so far
cpu_ticks() { for pid in "$@" $(pgrep -P "$1" || true); do cut -d' ' -f14,15 "/proc/$pid/stat"; done | awk '{ t += $1 + $2 } END { print t }'; }

# wrk: "<requests per second> <p99 in ms> <server CPU ms per 1000 requests>" for the server process $2
measure() {
  local url=$1 pid=$2 before after out
  wrk -t "$threads" -c "$connections" -d 2s "$url" >/dev/null  # warm-up
  before=$(cpu_ticks "$pid")
  out=$(wrk -t "$threads" -c "$connections" -d "${duration}s" --latency "$url")
  after=$(cpu_ticks "$pid")
  awk -v ticks=$((after - before)) -v tick="$(getconf CLK_TCK)" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rps = $2 }
    /^ +[0-9]+ requests in/ { count = $1 }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END {
      if (bad) { print "wrk saw non-2xx answers" > "/dev/stderr"; exit 1 }
      if (!count) { print "0 - -"; exit }
      printf "%.0f %.3f %.1f\n", rps, p99, ticks * 1000 / tick / (count / 1000)
    }' <<<"$out"
}

# nginx, as Debian ships it, on the staged tree
nginx_port=$(free_port)
nginx_body_port=$(free_port)
nginx_large_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 20000; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/logs/access.log;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  keepalive_timeout 3600s;
  server { listen 127.0.0.1:$nginx_port; root $tree; }
  # For the request body only: without a size limit nginx answers a POST of a file 405 and reads the
  # whole body to discard it, keeping the connection.
  server { listen 127.0.0.1:$nginx_body_port; root $tree; client_max_body_size 0; }
  # For the rows with one large header part: header buffers of 1 MB, as our server's header limit.
  server { listen 127.0.0.1:$nginx_large_port; root $tree; large_client_header_buffers 4 1m; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=($nginx_pid)
wait_port "$nginx_port"
wait_port "$nginx_body_port"
wait_port "$nginx_large_port"

# Starts `node bench/server/$1 $3 $4...` ($3 the port) in the background, logging to $work/$2.log, and
# waits until it prints "holding" (the mix gives each of its kinds a time to get into place, about two
# minutes in all at most).
hold() {
  node "bench/server/$1" "${@:3}" >"$work/$2.log" &
  pids+=($!)
  holders[$2]=$!
  for _ in $(seq 2400); do grep -q holding "$work/$2.log" && return; sleep 0.1; done
  echo "$1 never got hold of its connections" >&2; exit 1
}

# our server (and the one of another build, where asked), with the idle connections held open throughout
declare -A port pid held holders
port[nginx]=$nginx_port
pid[nginx]=$nginx_pid
servers=(nginx ours)
binary_ours="$build/server/zolk-serve"
if [[ -n ${ZOLK_SERVE_BEFORE:-} ]]; then servers+=(before); binary_before=$ZOLK_SERVE_BEFORE; fi
for server in "${servers[@]:1}"; do
  binary=binary_$server
  port[$server]=$(free_port)
  (ulimit -n "$fd_limit" && exec "${!binary}" "${port[$server]}") >"$work/$server.log" 2>&1 &
  pid[$server]=$!
  pids+=(${pid[$server]})
  wait_port "${port[$server]}"
  hold hold_connections.mjs "idle_$server" "${port[$server]}" "$idle"
  held[$server]=$(awk '/holding/ { print $2 }' "$work/idle_$server.log")
done

# The machine may be shared: the servers take turns, round after round, and the medians count. $1 is
# the phase ("alone", or "mix" under the hostile mix), the rest the servers (all where none is named).
declare -A results
run_rounds() {
  local phase=$1 server
  shift
  local taking=("$@")
  ((${#taking[@]})) || taking=("${servers[@]}")
  for round in $(seq "$rounds"); do
    for file in small large; do
      path=${!file}
      for server in "${taking[@]}"; do
        results[${phase}_${server}_$file]+="$(measure "http://127.0.0.1:${port[$server]}/$path" "${pid[$server]}")"$'\n'
      done
    done
  done
}

rss_kb() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }
peak_kb() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run_rounds alone
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A alone_peak
for server in "${servers[@]:1}"; do alone_peak[$server]=$(peak_kb "${pid[$server]}"); done

# The request body: "<server CPU seconds> <wall seconds> <POST's status>", or the wall time "-" and what
# happened where the server did not read it all and answer the GET after it on the same connection.
body_bytes=$((200 * 1024 * 1024))
port[nginx_body]=$nginx_body_port
measure_body() {
  local before after out
  before=$(cpu_ticks "$2")
  out=$(node bench/server/request_body.mjs "$1" "$body_bytes")
  after=$(cpu_ticks "$2")
  awk -v ticks=$((after - before)) -v tick="$(getconf CLK_TCK)" -v out="$out" 'BEGIN { printf "%.2f %s\n", ticks / tick, out }'
}
body_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  for server in "${servers[@]}"; do
    body_port=${port[$server]}
    [[ $server == nginx ]] && body_port=${port[nginx_body]}
    results[body_$server]+="$(measure_body "$body_port" "${pid[$server]}")"$'\n'
  done
done
body_load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# One server at a time under its own mix, so that no other server's mix loads the machine meanwhile.
if $hostile; then
  declare -A mix_peak mix_cpu mix_tcp
  # The server's resident size while its mix is held, sampled, since the peak of the whole run would
  # include the first phase's.
  # With it the TCP memory of the whole machine (in pages), which the mix's unread answers take.
  sampler() {
    local peak=0 kb tcp=0 pages
    while kb=$(rss_kb "$1" 2>/dev/null); do
      ((kb > peak)) && peak=$kb
      pages=$(awk '/^TCP:/ { print $NF }' /proc/net/sockstat)
      ((pages > tcp)) && tcp=$pages
      echo "$peak $tcp" >"$work/mixpeak_$2"
      sleep 0.2
    done
  }
  mix_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  # Stalled writers that never read: each leaves about 100 KiB of its answer in the server's socket
  # (kernel memory, not the server's), so 2,000 of them take some 0.2 GB of the machine's TCP memory,
  # well below where the kernel starts to squeeze every socket on the machine. One-byte connections take
  # the rest of the descriptors: our servers close the idle connections for them first.
  stalled=2000
  fill=$((fd_limit - stalled))
  for server in "${servers[@]}"; do
    hold hostile_mix.mjs "mix_$server" "${port[$server]}" "$fill" "$stalled"
    sampler "${pid[$server]}" "$server" &
    sampling=$!
    node bench/server/first_byte.mjs "${port[$server]}" "$tree/$small" >"$work/first_byte_$server.log" &
    probing=$!
    node bench/server/first_byte.mjs "${port[$server]}" "$tree/$small" --cookie 6144 >"$work/first_byte_cookie_$server.log" &
    probing_cookie=$!
    pids+=($probing $probing_cookie)
    mix_started=$(cpu_ticks "${holders[mix_$server]}")
    run_rounds mix "$server"
    mix_cpu[$server]=$(($(cpu_ticks "${holders[mix_$server]}") - mix_started))
    kill "$sampling" "$probing" "$probing_cookie" "${holders[mix_$server]}"
    wait "$probing" "$probing_cookie" "${holders[mix_$server]}" 2>/dev/null || true
    read -r "mix_peak[$server]" "mix_tcp[$server]" <"$work/mixpeak_$server"
  done
  mix_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
fi

# median of column $2 (1 = req/s, 2 = p99, 3 = CPU ms per 1000 requests) of the rounds of $1
median() { printf '%s' "${results[$1]}" | awk -v c="$2" 'NF { print $c }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
all() { printf '%s' "${results[$1]}" | awk 'NF { printf "%s%s/%s/%s", sep, $1, $2 == "-" ? "-" : $2 "ms", $3; sep = "  " }'; }

# a latency in ms, or "-" where no request was answered
in_ms() { if [[ $1 == - ]]; then echo -; else echo "$1ms"; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "-" || b == 0 || a == "-") print "-"; else printf "%.2fx", a / b }'; }
mb() { echo "$(($1 / 1024)) MB ($1 kB)"; }

# The table of phase $1: each of our servers against nginx.
table() {
  printf '%-30s %-7s %12s %12s %8s %11s %11s\n' file server "req/s" "nginx req/s" ratio "p99" "nginx p99"
  for file in small large; do
    path=${!file}
    for server in "${servers[@]:1}"; do
      local ours_rps nginx_rps
      ours_rps=$(median "$1_${server}_$file" 1); nginx_rps=$(median "$1_nginx_$file" 1)
      printf '%-30s %-7s %12s %12s %8s %11s %11s\n' "$(basename "$path") ($(stat -c %s "$tree/$path") B)" "$server" \
        "$ours_rps" "$nginx_rps" "$(ratio "$ours_rps" "$nginx_rps")" "$(in_ms "$(median "$1_${server}_$file" 2)")" "$(in_ms "$(median "$1_nginx_$file" 2)")"
    done
  done
  echo "server CPU ms per 1000 requests (median; nginx: master and workers):"
  for file in small large; do
    printf '  %-28s' "$(basename "${!file}")"
    for server in "${servers[@]}"; do printf ' %s %s' "$server" "$(median "$1_${server}_$file" 3)"; done
    echo
  done
  echo "rounds (req/s / p99 / CPU ms per 1000 requests):"
  for file in small large; do
    for server in "${servers[@]}"; do echo "  ${server}_$file: $(all "$1_${server}_$file")"; done
  done
}

# How many of the idle connections the servers left open (under the mix ours may close them for others).
declare -A descriptors still_idle
for server in "${servers[@]:1}"; do
  descriptors[$server]=$(ls "/proc/${pid[$server]}/fd" | wc -l)
  kill "${holders[idle_$server]}"
  wait "${holders[idle_$server]}" 2>/dev/null || true
  still_idle[$server]=$(awk '/still open at the end/ { print $NF }' "$work/idle_$server.log")
done

echo
echo "machine: $(nproc) cores, load average $load_before before and $load_after after"
echo "wrk $threads threads, $connections keep-alive connections, ${duration}s per run, median of $rounds rounds"
for server in "${servers[@]:1}"; do
  echo "$server held ${held[$server]} idle connections during its runs, ${still_idle[$server]} still open at the end (${descriptors[$server]} descriptors open at the end, its limit $fd_limit)"
done
table alone
for server in "${servers[@]:1}"; do echo "$server: peak RSS $(mb "${alone_peak[$server]}")"; done
echo "a 200 MiB request body (POST /$small with Content-Length, sent as fast as loopback takes it, then a GET on the same connection; nginx answers 405 and discards it; load average $body_load_before before and $body_load_after after):"
for server in "${servers[@]}"; do
  printf '  %-7s server CPU %s s, wall %s s (median of %s; rounds: %s)\n' "$server" "$(median "body_$server" 1)" "$(median "body_$server" 2)" "$rounds" \
    "$(printf '%s' "${results[body_$server]}" | awk 'NF { printf "%s%s s CPU, %s", sep, $1, $2 == "-" ? substr($0, index($0, " - ") + 3) : $2 " s wall, answered " $3; sep = "; " }')"
done

if $hostile; then
  echo
  echo "under the hostile mix (load average $mix_load_before before and $mix_load_after after):"
  for server in "${servers[@]}"; do
    echo "  $server's mix (its client used $(awk -v t="${mix_cpu[$server]}" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", t / hz }') s of CPU) saw:"
    grep -h '^seen ' "$work/mix_$server.log" | sed 's/^seen /    /' || echo "    (no report)"
  done
  echo "  (the mix opens $stalled stalled writers and up to $fill one-byte connections, until the server starts closing those, and again those the server closes: they fill our servers' $fd_limit descriptors, in place of the idle connections, which our servers close first; nginx's are not filled, its $(nproc) workers taking up to 20000 connections each, and it closes those without a whole header after 60 s)"
  echo "fresh clients while the mix was held (every 100 ms a connection sends GET /$small with Connection: close; answered in full: a 200 with the file's bytes):"
  for server in "${servers[@]}"; do
    echo "  $server: $(grep -h 'first byte' "$work/first_byte_$server.log" || echo "(no report)")"
    echo "  $server with a 6 KB Cookie: $(grep -h 'first byte' "$work/first_byte_cookie_$server.log" || echo "(no report)")"
  done
  # Each of our servers beside nginx, both under the same mix, with the targets the ratios are read against.
  echo "under the same mix, beside nginx (median of $rounds rounds; targets: req/s ratio at least 1.00x on both files, p99 ratio at most 1.50x):"
  printf '%-30s %-7s %10s %12s %7s %10s %10s %9s %9s %9s\n' file server "req/s" "nginx req/s" ratio p99 "nginx p99" "p99 ratio" "CPU/1000" "nginx CPU"
  for file in small large; do
    for server in "${servers[@]:1}"; do
      ours_rps=$(median "mix_${server}_$file" 1); nginx_rps=$(median "mix_nginx_${file}" 1)
      ours_p99=$(median "mix_${server}_$file" 2); nginx_p99=$(median "mix_nginx_${file}" 2)
      printf '%-30s %-7s %10s %12s %7s %10s %10s %9s %9s %9s\n' "$(basename "${!file}") ($(stat -c %s "$tree/${!file}") B)" "$server" \
        "$ours_rps" "$nginx_rps" "$(ratio "$ours_rps" "$nginx_rps")" "$(in_ms "$ours_p99")" "$(in_ms "$nginx_p99")" "$(ratio "$ours_p99" "$nginx_p99")" \
        "$(median "mix_${server}_$file" 3)" "$(median "mix_nginx_${file}" 3)"
    done
  done
  echo "(CPU: server CPU ms per 1000 requests; nginx: master and workers; other targets: peak RSS under 160 MB, fresh clients' first byte p99 under 50 ms and none getting nothing)"
  echo "rounds under the mix (req/s / p99 / CPU ms per 1000 requests):"
  for file in small large; do
    for server in "${servers[@]}"; do echo "  ${server}_$file: $(all "mix_${server}_$file")"; done
  done
  echo "with the mix against without it (median req/s, p99):"
  for file in small large; do
    for server in "${servers[@]}"; do
      printf '  %-24s %-7s req/s %s, p99 %s\n' "$(basename "${!file}")" "$server" \
        "$(ratio "$(median "mix_${server}_$file" 1)" "$(median "alone_${server}_$file" 1)")" \
        "$(ratio "$(median "mix_${server}_$file" 2)" "$(median "alone_${server}_$file" 2)")"
    done
  done
  for server in "${servers[@]:1}"; do echo "$server: peak RSS while the mix was held $(mb "${mix_peak[$server]}")"; done
  for server in "${servers[@]}"; do echo "the machine's TCP memory at its peak while $server's mix was held: $(mb $((mix_tcp[$server] * $(getconf PAGESIZE) / 1024)))"; done
fi

# Requests with one large header part (bench/server/large_headers.mjs): a 15,000- or 17,000-byte field,
# and a redirect (GET /html?<query>, 301) with a 15,000- or 34,000-byte query, each 1,400 times over 4
# kept-alive connections, against nginx with header buffers of 1 MB. Prints each server's CPU time per
# request (all its threads, or nginx's master and workers), the median of the rounds.
port[nginx_large]=$nginx_large_port
pid[nginx_large]=$nginx_pid
# CPU time in nanoseconds that the process's threads and its children's have used so far
cpu_ns() { for p in "$1" $(pgrep -P "$1" || true); do cat /proc/"$p"/task/*/schedstat; done | awk '{ t += $1 } END { printf "%.0f\n", t }'; }
large_rows=("field 15000" "field 17000" "query 15000" "query 34000")
large_servers=(nginx_large "${servers[@]:1}")
large_requests=1400
declare -A large
large_load_before=$(uptime)
for round in $(seq "$rounds"); do
  for row in "${large_rows[@]}"; do
    for server in "${large_servers[@]}"; do
      read -r kind bytes <<<"$row"
      node bench/server/large_headers.mjs "${port[$server]}" "$kind" "$bytes" 200 >/dev/null  # warm-up
      cpu_before=$(cpu_ns "${pid[$server]}")
      out=$(node bench/server/large_headers.mjs "${port[$server]}" "$kind" "$bytes" "$large_requests")
      cpu_after=$(cpu_ns "${pid[$server]}")
      [[ $out == "$large_requests "* ]] || { echo "$server, $row: $out" >&2; exit 1; }
      large[${server}_$kind$bytes]+="$(((cpu_after - cpu_before) / large_requests / 1000))"$'\n'
    done
  done
done
large_load_after=$(uptime)
echo
echo "one large header part, $large_requests requests over 4 kept-alive connections, server CPU µs per request (median of $rounds rounds; nginx with large_client_header_buffers 4 1m):"
echo "  uptime before: $large_load_before"
echo "  uptime after:  $large_load_after"
large_median() { printf '%s' "${large[$1]}" | sort -g | awk 'NF { v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }
printf '  %-42s' ""; for server in "${large_servers[@]}"; do printf ' %12s' "$server"; done; echo
for row in "${large_rows[@]}"; do
  read -r kind bytes <<<"$row"
  case $kind in field) what="a $bytes-byte field (200)" ;; query) what="a redirect with a $bytes-byte query (301)" ;; esac
  printf '  %-42s' "$what"
  for server in "${large_servers[@]}"; do printf ' %12s' "$(large_median "${server}_$kind$bytes")"; done
  echo
done
for server in "${large_servers[@]:1}"; do
  echo "  $server: 17,000- against 15,000-byte field $(ratio "$(large_median "${server}_field17000")" "$(large_median "${server}_field15000")"), 34,000- against 15,000-byte query $(ratio "$(large_median "${server}_query34000")" "$(large_median "${server}_query15000")"); against nginx: 17,000-byte field $(ratio "$(large_median "${server}_field17000")" "$(large_median nginx_large_field17000)"), 34,000-byte query $(ratio "$(large_median "${server}_query34000")" "$(large_median nginx_large_query34000)")"
done
