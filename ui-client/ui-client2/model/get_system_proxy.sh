#!/bin/sh
# Prints the desktop's HTTP proxy as host:port on one line, or "no_proxy".
# GNOME's own setting counts first when it names a proxy; otherwise the
# session's https_proxy / http_proxy (either case). The client reads only the
# first line and stops waiting after 30 s, so nothing here may wait longer.
# The client splits the line at its first colon: an IPv6 proxy cannot be
# told that way and counts as none.

# Drops a URL's scheme, credentials and path: the host and port are left.
host_port() {
    rest=${1#*://}
    rest=${rest##*@}
    rest=${rest%%/*}
    case $rest in
        *:*:*|*\[*) return 1 ;;
        *:*) port=${rest##*:}; host=${rest%:*} ;;
        *) port=80; host=$rest ;;
    esac
    case $port in ''|*[!0-9]*) return 1 ;; esac
    [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || return 1
    case $host in ''|*[!A-Za-z0-9._-]*) return 1 ;; esac
    printf '%s:%s\n' "$host" "$port"
}

gnome_proxy() {
    command -v gsettings >/dev/null 2>&1 || return 1
    mode=$(timeout 5 gsettings get org.gnome.system.proxy mode 2>/dev/null) || return 1
    [ "$mode" = "'manual'" ] || return 1
    for scheme in https http; do
        host=$(timeout 5 gsettings get org.gnome.system.proxy.$scheme host 2>/dev/null | tr -d "'")
        port=$(timeout 5 gsettings get org.gnome.system.proxy.$scheme port 2>/dev/null)
        if [ -n "$host" ] && host_port "$host:$port"; then
            return 0
        fi
    done
    return 1
}

gnome_proxy && exit 0
for url in "${https_proxy:-}" "${HTTPS_PROXY:-}" "${http_proxy:-}" "${HTTP_PROXY:-}"; do
    if [ -n "$url" ] && host_port "$url"; then
        exit 0
    fi
done
echo no_proxy
