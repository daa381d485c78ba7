#!/bin/bash
# Joined streams on loopback, each against the same server reached directly in this one run:
#   - TCP mapping (a mapping service whose default target is an nginx origin):
#     one stream, a 256 MiB object fetched with curl (BENCH_STREAM_RUNS times per row, rows
#     taking turns, the best run counts), MiB/s; and short connections, 16 clients
#     (bench/socks_load.cpp, "direct" to the mapped port) fetching a 1 KiB object with
#     "GET ... HTTP/1.0" connection after connection for BENCH_DURATION seconds, conn/s, and
#     the engine's system calls per such connection (strace -c over a separate 3 s run at 4
#     clients);
#   - FTP gateway: one 256 MiB passive download with curl from an FTP server (Debian's
#     pyftpdlib), directly and through the gateway (user "anonymous@127.0.0.1:PORT"), best of
#     BENCH_STREAM_RUNS, MiB/s.
# Norvane is this checkout's optimised build in build-bench/.
#
# Missing programs (nginx, curl, python3-pyftpdlib, the build tools) are installed with
# apt-get when run as root; otherwise the one command to run is printed. Every server runs in
# a temporary folder on free high ports and is ended when the script ends, however it ends.
#
# Environment: BENCH_DURATION seconds per short-connection figure (10), BENCH_STREAM_RUNS (3),
# BENCH_KEEP=1 keeps the temporary folder (logs, configurations) and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

duration=${BENCH_DURATION:-10}
stream_runs=${BENCH_STREAM_RUNS:-3}
clients=16
size_mib=256
rows=(direct mapping ftp_direct ftp_gateway)
declare -A row_label=([direct]="direct (nginx)" [mapping]="Norvane TCP mapping"
    [ftp_direct]="direct (FTP server)" [ftp_gateway]="Norvane FTP gateway")
# The row each is measured against.
declare -A baseline=([direct]=direct [mapping]=direct [ftp_direct]=ftp_direct [ftp_gateway]=ftp_direct)

.ci/deps.sh
install_missing nginx curl python3-pyftpdlib strace
build_engine
bench_workdir
echo "Building the load generator ..."
"${CXX:-g++}" -O2 -std=c++17 -pthread -o "$work/socks_load" "$root/bench/socks_load.cpp"

read -r origin_port ftp_port nv_port nv_ftp_port nv_remote_port < <(free_ports 5)

mkdir -p "$work/www"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/www/big.bin"
start_nginx "$origin_port"

start_ftp_server() {
    mkdir -p "$work/ftp"
    /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$ftp_port" -d "$work/www" \
        >"$work/ftp/server.log" 2>&1 &
    started+=($!)
    wait_port "$ftp_port" 10
}

start_norvane() {
    {
        reg_head "$nv_remote_port"
        reg_service Mapping CTCPMappingService "$nv_port" "TCP Mapping service"
        cat <<EOF

[$nv_root\\Services\\Mapping\\Mappings]
"AllowDefault"=dword:00000001
"Host"="127.0.0.1"
"Port"=dword:$(printf %08x "$origin_port")
EOF
        reg_service "FTP Proxy server" CFTPService "$nv_ftp_port"
    } >"$nv/bench.reg"
    install_engine "$nv/bench.reg"
    start_engine
    wait_port "$nv_remote_port" 20 && wait_port "$nv_port" 5 && wait_port "$nv_ftp_port" 5
}

# --- measuring --------------------------------------------------------------------------------

# Each row's URL of the large object (curl's own options first).
declare -A big_url=(
    [direct]="http://127.0.0.1:$origin_port/big.bin"
    [mapping]="http://127.0.0.1:$nv_port/big.bin"
    [ftp_direct]="--disable-epsv ftp://127.0.0.1:$ftp_port/big.bin"
    [ftp_gateway]="--disable-epsv ftp://anonymous%40127.0.0.1%3A$ftp_port:guest%40@127.0.0.1:$nv_ftp_port/big.bin"
)
declare -A stream_mibs short_cps short_errors note syscalls top_syscalls

# fetch_check ROW: the large object once through the row, byte for byte.
fetch_check() {
    # shellcheck disable=SC2086
    if ! curl -sf --max-time 120 -o "$work/fetched.bin" ${big_url[$1]} ||
        ! cmp -s "$work/fetched.bin" "$work/www/big.bin"; then
        note[$1]="a fetch through it failed or differed"
        rm -f "$work/fetched.bin"
        return 1
    fi
    rm -f "$work/fetched.bin"
}

# stream_run ROW: one fetch of the large object; keeps the row's best MiB/s.
stream_run() {
    # shellcheck disable=SC2086
    stream_best "$1" ${big_url[$1]}
}

# short_run ROW PORT: the short-connection load against 127.0.0.1:PORT.
short_run() {
    short_load "$1" direct "$2" /1k.bin "$clients" "$duration" 0 1024
}

load_before
echo "Measuring ..."
measured=()
fetch_check direct && measured+=(direct)
if start_ftp_server; then
    fetch_check ftp_direct && measured+=(ftp_direct)
else
    note[ftp_direct]="the FTP server did not start: $(tail -1 "$work/ftp/server.log")"
fi
if start_norvane; then
    fetch_check mapping && measured+=(mapping)
    fetch_check ftp_gateway && measured+=(ftp_gateway)
else
    note[mapping]="the engine's services did not answer on their ports"
    note[ftp_gateway]=${note[mapping]}
fi

for ((run = 1; run <= stream_runs; ++run)); do
    echo "  streams, round $run of $stream_runs ..."
    for row in "${measured[@]}"; do stream_run "$row"; done
done
for row in direct mapping; do
    [[ " ${measured[*]} " == *" $row "* ]] || continue
    echo "  short connections, ${row_label[$row]} ..."
    port=$origin_port
    [[ $row == mapping ]] && port=$nv_port
    short_run "$row" "$port"
done
if [[ " ${measured[*]} " == *" mapping "* ]]; then
    echo "  system calls per short connection, ${row_label[mapping]} ..."
    engine_calls mapping "$work/socks_load" direct "$nv_port" /1k.bin 4 3 0 1024
fi

# --- the table ------------------------------------------------------------------------------

echo
echo "Joined streams on loopback: one $size_mib MiB stream (best of $stream_runs), and $clients" \
    "clients making short connections for a 1 KiB object (${duration} s)"
echo "origin nginx $(nginx -v 2>&1 | sed 's|.*/||'), FTP server pyftpdlib" \
    "$(dpkg-query -W -f='${Version}' python3-pyftpdlib)," \
    "Norvane $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "?") (Release)," \
    "$(nproc) CPUs, load average $load_before before the run"
load_note
echo
format="%-22s %12s %8s  %12s %8s %7s\n"
# shellcheck disable=SC2059
printf "$format" row "stream MiB/s" xdirect "short conn/s" xdirect errors
declare -a notes=()
for row in "${rows[@]}"; do
    base=${baseline[$row]}
    # shellcheck disable=SC2059
    printf "$format" "${row_label[$row]}" "${stream_mibs[$row]:-n/a}" \
        "$(ratio "${stream_mibs[$row]:-}" "${stream_mibs[$base]:-}")" "${short_cps[$row]:--}" \
        "$(ratio "${short_cps[$row]:-}" "${short_cps[$base]:-}")" "${short_errors[$row]:--}"
    [[ -n ${note[$row]:-} ]] && notes+=("${row_label[$row]}: ${note[$row]}")
done
cat <<'EOF'

xdirect: ratio to the same server reached directly (nginx for the mapping, the FTP server for
the gateway). errors: short connections that failed or ended before the whole object came
(not counted in conn/s).
EOF
for line in "${notes[@]}"; do echo "n/a  $line"; done
echo
echo "Norvane's system calls per short connection (1 KiB object, every engine thread, strace -c"
echo "over a separate 3 s run at 4 clients; the most frequent calls after the total):"
print_engine_calls mapping
