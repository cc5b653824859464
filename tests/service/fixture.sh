#!/usr/bin/env bash
# The one stand-in service the test run shares, on the fixed ports (8742 HTTP, 4242 relay):
#   fixture.sh start SERVICE_EXE DIR   starts it in DIR (its data, log and pid) and waits until it listens
#   fixture.sh stop DIR                stops it and fails unless it stopped cleanly
set -euo pipefail

action="$1"

case "$action" in
start)
    exe="$2" dir="$3"
    rm -rf "$dir"
    mkdir -p "$dir"
    # Another test run on this machine may hold the fixed ports for a while: wait for them.
    for attempt in $(seq 1 120); do
        setsid "$exe" --listen 127.0.0.1:8742 --public-url http://localhost:8742 --relay-port 4242 --data "$dir/data" --test-controls \
            >"$dir/log" 2>&1 </dev/null &
        pid=$!
        for _ in $(seq 1 300); do
            if grep -q 'listening on' "$dir/log"; then
                echo "$pid" >"$dir/pid"
                cat "$dir/log"
                exit 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if ! grep -q -E 'cannot (listen|open the relay)' "$dir/log"; then
            cat "$dir/log"
            echo "fixture: the service did not start" >&2
            exit 1
        fi
        [ "$attempt" -eq 1 ] && echo "fixture: the service's ports are taken; waiting for them"
        sleep 1
    done
    cat "$dir/log"
    exit 1
    ;;
stop)
    dir="$2"
    pid="$(cat "$dir/pid")"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        echo "fixture: the service did not stop on SIGTERM" >&2
        exit 1
    fi
    cat "$dir/log"
    grep -q 'orvo-service: stopped' "$dir/log" && ! grep -q -E 'ERROR: |runtime error' "$dir/log"
    ;;
*)
    echo "usage: fixture.sh start SERVICE_EXE DIR | stop DIR" >&2
    exit 2
    ;;
esac
