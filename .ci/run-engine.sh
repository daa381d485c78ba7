#!/bin/bash
# `make run` and `make stop`: the engine of this checkout, with everything it writes in ./var.
#   run-engine.sh start   imports engine/starter.reg into a fresh ./var (with ./var's absolute
#                         path for its folders and this host's name server as the UDP
#                         mapping's target), installs the service (again, if it was
#                         installed from another checkout), starts it and says where its files
#                         are
#   run-engine.sh stop    stops it
#   run-engine.sh console starts the console with the same state folder and settings
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
engine=$root/build/engine/NorvaneEngine
console=$root/build/console/Wardenhall
nvreg=$root/build/tools/nvreg/nvreg

var=$root/var
export NORVANE_STATE_DIR=$var
export XDG_CONFIG_HOME=$var/config
export NORVANE_EVENTLOG_FILE=$var/events.log
export NORVANE_TRACE_FILE=$var/trace.log
service_key='HKLM\SYSTEM\CurrentControlSet\Services\NorvaneEngine'
product='HKLM\SOFTWARE\Urvo Software\Norvane 2'

# The value $2 of the configuration key $1 (below the product key), or $3 when it is not set.
setting() {
    "$nvreg" get "$product\\$1" "$2" 2>/dev/null || printf '%s\n' "$3"
}

# A folder of the configuration as the engine finds it (a relative one lies in its program
# folder), shown relative to the checkout when it lies inside.
folder() {
    local path
    path=$(setting "$1" "$2" "$3")
    [[ $path == /* ]] || path=$root/build/engine/$path
    printf '%s' "${path#"$root"/}"
}

case "${1:-}" in
start)
    mkdir -p "$var"
    chmod 700 "$var"
    if [[ ! -e $var/machine.db ]]; then
        # In .reg strings a backslash and a double quote are escaped with a backslash.
        escaped=${var//\\/\\\\}
        escaped=${escaped//\"/\\\"}
        # The UDP mapping's target: this host's first IPv4 name server.
        nameserver=$(awk '$1 == "nameserver" && $2 ~ /^[0-9.]+$/ { print $2; exit }' /etc/resolv.conf 2>/dev/null || true)
        starter=$(<"$root/engine/starter.reg")
        starter=${starter//@VAR@/"$escaped"}
        printf '%s\n' "${starter//@NAMESERVER@/"${nameserver:-127.0.0.1}"}" | "$nvreg" import -
        echo "Imported engine/starter.reg into ./var"
    fi
    recorded=$("$nvreg" get "$service_key" ImagePath 2>/dev/null || true)
    if [[ -n $recorded && $recorded != "$engine" ]]; then
        "$engine" -stop >/dev/null || true
        "$engine" -u >/dev/null
    fi
    if [[ $recorded != "$engine" ]]; then
        "$engine" -i
    fi
    # Events from here on are this start's.
    events_from=$(($(stat -c %s "$NORVANE_EVENTLOG_FILE" 2>/dev/null || echo 0) + 1))
    "$engine" -start
    cat <<INFO
The engine runs from build/engine; what it writes is here:
  store         var/machine.db (the whole configuration, with its -wal and -shm files while
                the engine runs; the console's settings: var/config)
  events        var/events.log (also syslog, ident NorvaneEngine)
  traces        var/trace.log
  run           var/run/ (the engine's single-instance lock and its control endpoint)
  service logs  $(folder Settings LogFileDirectory Logs) (<service name>.log, and the dialer's Dialer.log)
  audit logs    $(folder Settings AuditDirectory Audit) (<user name>.log, once a user is audited)
  web cache     $(folder Cache CacheDirectory cache) (cache.idx and the content files)
INFO
    # Each service of the store: its name, the address and port it is to listen on ("*":
    # every address of this host) and its socket as listening.py prints it.
    names=() shown=() sockets=() enabled=()
    while IFS= read -r name; do
        address='*'
        if [[ $(setting "Services\\$name" SpecifiedInterfaceAddress 0) == 1 ]]; then
            address=$(setting "Services\\$name" InterfaceAddress '*')
        fi
        port=$(setting "Services\\$name" PortNumber 0)
        case $(setting "Services\\$name" ServiceType '') in
        CDNSService | CUDPMappingService) transport=udp ;;
        *) transport=tcp ;;
        esac
        names+=("$name")
        shown+=("$address:$port")
        sockets+=("$transport ${address/#\*/0.0.0.0} $port")
        enabled+=("$(setting "Services\\$name" Enabled 1)")
    done < <("$nvreg" list "$product\\Services" | sed -n 's/\\$//p')
    # On a fresh store the engine makes the remote-control service itself: port 808, on
    # 127.0.0.1 while the Administrator has no password.
    if [[ " ${names[*]} " != *" Remote Control Service "* ]]; then
        names+=("Remote Control Service") shown+=("127.0.0.1:808")
        sockets+=("tcp 127.0.0.1 808") enabled+=(1)
    fi
    # The reason of a failed start, from the error event that names the service.
    failure() {
        tail -c "+$events_from" "$NORVANE_EVENTLOG_FILE" 2>/dev/null |
            grep -F "Service \"$1\" failed to start: " | tail -n 1 |
            sed -e 's/.*: it cannot listen on .* port [0-9]*: //' -e 's/\.$//' || true
    }
    # Each enabled service listens once the engine's start-up reaches it, or fails with an
    # error event: wait for one or the other (at most 20 s).
    deadline=$((SECONDS + 20))
    while :; do
        bound=$(/usr/bin/python3 "$root/.ci/listening.py" "$engine" "$var")
        waiting=0
        for i in "${!names[@]}"; do
            if [[ ${enabled[i]} != 0 ]] && ! grep -qxF "${sockets[i]}" <<<"$bound" &&
                [[ -z $(failure "${names[i]}") ]]; then
                waiting=1
            fi
        done
        ((waiting && SECONDS < deadline)) || break
        sleep 0.2
    done
    echo "Services:"
    down=()
    for i in "${!names[@]}"; do
        if [[ ${enabled[i]} == 0 ]]; then
            printf '  %-24s %s (disabled)\n' "${names[i]}" "${shown[i]}"
        elif grep -qxF "${sockets[i]}" <<<"$bound"; then
            printf '  %-24s %s\n' "${names[i]}" "${shown[i]}"
        else
            down+=("$i")
        fi
    done
    if ((${#down[@]})); then
        echo "Not listening (var/events.log has the errors):"
        for i in "${down[@]}"; do
            reason=$(failure "${names[i]}")
            printf '  %-24s %s: %s\n' "${names[i]}" "${shown[i]}" "${reason:-not listening}"
        done
    fi
    cat <<INFO
Read or change the configuration with nvreg (the engine reads it when it starts: make stop,
then make run; the console changes it while the engine runs):
  export NORVANE_STATE_DIR=$var
  build/tools/nvreg/nvreg list '$product\Services'
  build/tools/nvreg/nvreg get '$product\Services\WWW Proxy server' PortNumber
  build/tools/nvreg/nvreg set '$product\Services\WWW Proxy server' PortNumber dword 8090
  build/tools/nvreg/nvreg export > norvane.reg   (nvreg import norvane.reg applies a file)
Stop it with: make stop
Administer it with: make console (user Administrator, empty password: the first log-on asks
for a new password and has no rights until it is set). The console's changes are kept only
after File > Save changes.
The remote-control service listens on port 808, below 1024: the engine needs root or the
CAP_NET_BIND_SERVICE capability for it (sudo setcap cap_net_bind_service=+ep $engine).
INFO
    ;;
stop)
    if [[ ! -x $engine ]]; then
        echo "There is no engine program in build/: nothing runs."
        exit 0
    fi
    "$engine" -stop
    ;;
console)
    if [[ ! -x $console ]]; then
        echo "There is no console program in build/ (it needs Qt 6: NORVANE_GUI=ON)." >&2
        exit 1
    fi
    mkdir -p "$XDG_CONFIG_HOME"
    exec "$console" "${@:2}"
    ;;
*)
    echo "usage: $0 start|stop|console" >&2
    exit 2
    ;;
esac
