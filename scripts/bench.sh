#!/usr/bin/env bash
# Benchmarks qelmail against curl and Python's mail packages, in one run, on
# two pairs of servers on 127.0.0.1: the loopback mail drop (qel-maildrop)
# and real Postfix (SMTP) and Dovecot (POP3), started as the end-to-end
# tests start them (tests/e2e/servers.sh, with TLS and certificates made by
# tests/support/make_test_certs.sh; that needs root and the packages).
#
# On each pair of servers:
#   small     a tiny message sent and fetched: qelmail with the library's
#             default timing and with its own fast timing, against curl
#   send      a 20 MB attachment: qelmail send; curl's smtp:// upload and
#             Python's smtplib with the same message already MIME-encoded
#   fetch     that 20 MB message: qelmail fetch (full MIME mode, decoding
#             the attachment into a file), qelmail fetch --raw, curl's
#             pop3:// RETR (raw), Python's poplib with the email package
#             decoding the attachment; the full MIME download is to take at
#             most 1.2 times the raw one
#   channels  128 messages of 100 KB over 128 connections at once from one
#             thread (examples/many_channels.c --fast --body, driven with
#             qelWait), against
#             curl --parallel --parallel-max 128
# Once, against Postfix's smtp-sink (accepts and discards; offers PIPELINING):
#   many      2 KB messages over 1, 20 and 100 sessions, many messages per
#             session: examples/many_channels.c --fast --messages, driven
#             from one thread with qelWait, against Postfix's load generator
#             smtp-source -d; messages per second of each, and the ratio
# On Postfix and Dovecot also, over TLS from the first byte (smtps, pop3s):
#   tls       the 20 MB send and fetch, qelmail against curl
# Once, on the mail drop:
#   memory    peak memory of qelmail send and fetch at 1 MB and 40 MB
#   progress  the 20 MB send and fetch on a pseudo-terminal (script -qfc)
#             with the progress bar, and with --quiet
#   slow      a server that greets after 2 s: processor time of qelmail and
#             curl while they wait
#
# Each case runs QEL_BENCH_RUNS times (default 5), the cases interleaved;
# the tables give medians of the wall time and of the peak memory (maximum
# resident set size from /usr/bin/time -v). "transfer" is a case's wall time
# less that of the same session with a tiny message. Not part of the test
# suite: timings depend on the machine.
#
#   QEL_BENCH_BUILD=DIR   use qelmail, qel-maildrop and libqel32.so from DIR
#                         (default: a Release build in build-bench/)
#   QEL_BENCH_MB=N        size of the large attachment in MB (default 20)
#   QEL_BENCH_REAL=0      skip Postfix and Dovecot
#   QEL_BENCH_CASES=LIST  run only these cases (words of the list above,
#                         default all); "fetch tls" measures only the
#                         downloads (tls then skips its send)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${QEL_BENCH_RUNS:-5}
megabytes=${QEL_BENCH_MB:-20}
real=${QEL_BENCH_REAL:-1}
cases=" ${QEL_BENCH_CASES:-small send fetch channels tls memory progress slow many} "
wants() { [[ $cases == *" $1 "* ]]; }
readonly password=bench-password
readonly start_wait_tenths=100
readonly channels=128
readonly channel_kb=100
readonly delivery_wait_tenths=600
# The many case: sessions, and messages over all of them at each count.
readonly many_sessions="1 20 100"
readonly many_messages=4000
readonly many_bytes=2048

for tool in curl script /usr/bin/time python3 cc; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed (Debian: curl, bsdutils, time, python3, gcc)" >&2; exit 1; }
done

if [ -n "${QEL_BENCH_BUILD:-}" ]; then
  bin=$(cd "$QEL_BENCH_BUILD" && pwd)
else
  bin=$here/build-bench
  cmake -S . -B "$bin" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF >/dev/null
  cmake --build "$bin" -j "$(nproc 2>/dev/null || echo 2)" --target qelmail qel-maildrop qel32 >/dev/null
fi
qelmail=$bin/qelmail

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-XXXXXX")
chmod 755 "$work"
mkdir "$work/figures"
pid=""
slow_pid=""
sink_pid=""
servers=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$slow_pid" ]; then kill "$slow_pid" 2>/dev/null || true; wait "$slow_pid" 2>/dev/null || true; fi
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; wait "$sink_pid" 2>/dev/null || true; fi
  if [ -n "$servers" ]; then tests/e2e/servers.sh stop "$servers" --clean >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -I include -o "$work/many_channels" examples/many_channels.c -L "$bin" -lqel32 -Wl,-rpath,"$bin"

# ---- servers ------------------------------------------------------------

"$bin/qel-maildrop" --root "$work/maildir" --user "sink:$password" --user "box:$password" --user "small:$password" \
  --user "mem:$password" --ports-file "$work/ports" --quiet --max-size 268435456 >"$work/maildrop.log" 2>&1 &
pid=$!
for ((i = 0; i < start_wait_tenths; i++)); do [ -s "$work/ports" ] && break; sleep 0.1; done
[ -s "$work/ports" ] || { echo "bench.sh: the mail drop did not start" >&2; exit 1; }
# shellcheck disable=SC1091
. "$work/ports"
drop_smtp=$SMTP_PORT
drop_pop3=$POP3_PORT

if [ "$real" = 1 ]; then
  tests/support/make_test_certs.sh "$work/certs" >/dev/null 2>&1
  servers=$work/servers
  mkdir -p "$servers"
  tests/e2e/servers.sh start "$servers" --tls "$work/certs" --name bench >/dev/null ||
    { echo "bench.sh: Postfix and Dovecot did not start (QEL_BENCH_REAL=0 skips them)" >&2; exit 1; }
  # shellcheck disable=SC1091
  . "$servers/env"
  # All the many channels' sessions at once (curl holds each connection
  # open until its last transfer is done; Postfix runs 100 by default, and
  # its listener queues as many connections as that limit). Postfix sizes
  # the listener's queue when it starts: after a reload it would stay at
  # 100, and a connection past it waits a second for its SYN to be sent
  # again, whichever client made it. So Postfix starts afresh.
  /usr/sbin/postconf -c "$POSTFIX_CONFIG" -e default_process_limit=$((channels * 2))
  /usr/sbin/postfix -c "$POSTFIX_CONFIG" stop 2>/dev/null
  for ((i = 0; i < start_wait_tenths; i++)); do
    /usr/sbin/postfix -c "$POSTFIX_CONFIG" status 2>/dev/null || break
    sleep 0.1
  done
  /usr/sbin/postfix -c "$POSTFIX_CONFIG" start 2>/dev/null
fi

# Postfix's smtp-sink on 127.0.0.1 for the many case: a free port, found
# by binding port 0.
if wants many; then
  for tool in /usr/sbin/smtp-sink /usr/sbin/smtp-source; do
    [ -x "$tool" ] || { echo "bench.sh: $tool is needed for the many case (Debian: postfix)" >&2; exit 1; }
  done
  sink_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/sbin/smtp-sink -u nobody "127.0.0.1:$sink_port" 256 >"$work/sink.log" 2>&1 &
  sink_pid=$!
  for ((i = 0; i < start_wait_tenths; i++)); do
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$sink_port" \
      2>/dev/null && break
    sleep 0.1
  done
fi

# ---- messages -----------------------------------------------------------

# An attachment of N MB, and the same message pre-encoded for curl and
# Python: the headers and MIME structure qelmail's library writes, base64
# lines of 76.
make_message() {  # megabytes name
  head -c $(($1 * 1000000)) /dev/urandom >"$work/$2.bin"
  python3 - "$work/$2.bin" "$work/$2.eml" <<'PY'
import base64, sys
data = open(sys.argv[1], "rb").read()
boundary = "=====_bench_====="
head = ("From: <bench@localhost>\r\nTo: <sink@localhost>\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n--%s\r\nContent-Type: text/plain\r\n\r\nbench\r\n\r\n"
        "--%s\r\nContent-Type: application/octet-stream; name=\"payload.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"payload.bin\"\r\n\r\n"
        % (boundary, boundary, boundary))
with open(sys.argv[2], "wb") as out:
    out.write(head.encode())
    out.write(base64.encodebytes(data).replace(b"\n", b"\r\n"))
    out.write(("\r\n--%s--\r\n" % boundary).encode())
PY
}
make_message "$megabytes" payload
make_message 1 one
if wants memory; then make_message 40 forty; fi
printf 'Subject: small\r\n\r\nsmall\r\n' >"$work/small.eml"
# The text of each of the many channels' messages: lines that no client
# rewraps.
python3 - "$work/channel.txt" "$work/channel.eml" "$channel_kb" <<'PY'
import sys
line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTU\r\n"
text = line * (int(sys.argv[3]) * 1000 // len(line))
open(sys.argv[1], "w", newline="").write(text)
open(sys.argv[2], "w", newline="").write("Subject: bench\r\n\r\n" + text)
PY
# The many case's message text: about 2 KB in lines of 61 characters.
python3 - "$work/many.txt" "$many_bytes" <<'PY'
import sys
line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTU\r\n"
open(sys.argv[1], "w", newline="").write(line * (int(sys.argv[2]) // len(line)))
PY

# The mailboxes the downloads read. On the mail drop qelmail puts the
# messages in; on Dovecot they are written into the Maildirs (LF ends).
"$qelmail" send --server 127.0.0.1 --port "$drop_smtp" --from "<bench@localhost>" --to "<box@localhost>" --subject bench \
  --text bench --attach "$work/payload.bin" --quiet
"$qelmail" send --server 127.0.0.1 --port "$drop_smtp" --from "<bench@localhost>" --to "<small@localhost>" --subject small \
  --text small --quiet
rm -f "$work"/maildir/sink/new/*
if [ "$real" = 1 ]; then
  for box in big small; do
    dir=$MAILBOX_ROOT/${BOX_PREFIX}$box
    mkdir -p "$dir/new" "$dir/cur" "$dir/tmp"
    source_file=$work/payload.eml
    [ "$box" = small ] && source_file=$work/small.eml
    tr -d '\r' <"$source_file" >"$dir/new/1.bench"
    chown -R "$MAIL_UID:$MAIL_GID" "$dir"
  done
fi

# ---- measuring ----------------------------------------------------------

quote() { local a out=""; for a in "$@"; do out+=" $(printf '%q' "$a")"; done; echo "${out# }"; }

# What a send left behind on the servers: the mail drop's files, and on
# Postfix the deliveries, waited for so that they cost the next case nothing.
delivered=0
drain() {
  rm -f "$work"/maildir/sink/new/*
  [ "$real" = 1 ] || return 0
  local i
  for ((i = 0; i < delivery_wait_tenths; i++)); do
    [ "$(find "$ALICE_MAILDIR/new" -type f 2>/dev/null | wc -l)" -ge "$delivered" ] && break
    sleep 0.1
  done
  find "$ALICE_MAILDIR/new" -type f -delete 2>/dev/null || true
  delivered=0
}

# Runs one case once; appends "seconds kilobytes cpu" to $work/figures/NAME: the wall
# time measured here, the peak memory and processor time from time -v.
measure() {
  local name=$1 start end
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "bench.sh: $name failed:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  end=$(date +%s%N)
  awk -F': ' -v ns=$((end - start)) '/Maximum resident set size/ { kb = $2 }
              /User time \(seconds\)/ { cpu += $2 } /System time \(seconds\)/ { cpu += $2 }
              END { printf "%.4f %d %.3f\n", ns / 1e9, kb, cpu }' "$work/time.txt" >>"$work/figures/$name"
  drain
}

cat >"$work/py_send.py" <<'PY'
import smtplib, sys
with smtplib.SMTP(sys.argv[1], int(sys.argv[2])) as client:
    client.sendmail("bench@localhost", [sys.argv[3]], open(sys.argv[4], "rb").read())
PY
cat >"$work/py_fetch.py" <<'PY'
import email, email.policy, poplib, sys
client = poplib.POP3(sys.argv[1], int(sys.argv[2]))
client.user(sys.argv[3]); client.pass_(sys.argv[4])
lines = client.retr(1)[1]
client.quit()
message = email.message_from_bytes(b"\r\n".join(lines), policy=email.policy.default)
for part in message.iter_attachments():
    open(sys.argv[5] + "/" + part.get_filename(), "wb").write(part.get_content())
PY

# The cases on one pair of servers. Arguments: label, SMTP port, POP3 port,
# recipient, POP3 user and password of the large and of the small message,
# deliveries a send makes there (0 on the mail drop).
run_target() {
  local t=$1 smtp_port=$2 pop3_port=$3 rcpt=$4 big_user=$5 small_user=$6 pw=$7 counts=$8
  local smtp=(--server 127.0.0.1 --port "$smtp_port" --from "<bench@localhost>" --to "<$rcpt>")
  local pop3=(--server 127.0.0.1 --port "$pop3_port" --password "$pw" --message 1 --dir "$work/out")
  local send=(send "${smtp[@]}" --subject bench --text bench --attach "$work/payload.bin" --quiet)
  local small=(send "${smtp[@]}" --subject small --text small --quiet)
  local url="smtp://127.0.0.1:$smtp_port"
  local curl_send=(curl -sS --mail-from bench@localhost --mail-rcpt "$rcpt" "$url" -T)
  local retr=(curl -sS -o "$work/out/curl.eml")
  local parallel=(curl -sS --parallel --parallel-max "$channels" --mail-from bench@localhost --mail-rcpt "$rcpt")
  local i
  for ((i = 0; i < channels; i++)); do parallel+=(-T "$work/channel.eml" "$url"); done

  if wants small; then
    delivered=$counts; measure "${t}_send_small_default" "$qelmail" "${small[@]}" --default-timing
    delivered=$counts; measure "${t}_send_small_qelmail" "$qelmail" "${small[@]}"
    delivered=$counts; measure "${t}_send_small_curl" "${curl_send[@]}" "$work/small.eml"
  fi
  if wants send; then
    delivered=$counts; measure "${t}_send_qelmail" "$qelmail" "${send[@]}"
    delivered=$counts; measure "${t}_send_curl" "${curl_send[@]}" "$work/payload.eml"
    delivered=$counts; measure "${t}_send_python" python3 "$work/py_send.py" 127.0.0.1 "$smtp_port" "$rcpt" "$work/payload.eml"
  fi
  if wants small; then
    measure "${t}_fetch_small_default" "$qelmail" fetch "${pop3[@]}" --user "$small_user" --quiet --default-timing
    measure "${t}_fetch_small_qelmail" "$qelmail" fetch "${pop3[@]}" --user "$small_user" --quiet
    measure "${t}_fetch_small_raw" "$qelmail" fetch "${pop3[@]}" --user "$small_user" --quiet --raw
    measure "${t}_retr_small_curl" "${retr[@]}" "pop3://$small_user:$pw@127.0.0.1:$pop3_port/1"
  fi
  if wants fetch; then
    measure "${t}_fetch_qelmail" "$qelmail" fetch "${pop3[@]}" --user "$big_user" --quiet
    measure "${t}_fetch_raw" "$qelmail" fetch "${pop3[@]}" --user "$big_user" --quiet --raw
    measure "${t}_retr_curl" "${retr[@]}" "pop3://$big_user:$pw@127.0.0.1:$pop3_port/1"
    measure "${t}_fetch_python" python3 "$work/py_fetch.py" 127.0.0.1 "$pop3_port" "$big_user" "$pw" "$work/out"
  fi
  if wants channels; then
    delivered=$((counts * channels))
    measure "${t}_channels_qel" "$work/many_channels" --fast --body "$work/channel.txt" 127.0.0.1 "$smtp_port" \
      "<bench@localhost>" "<$rcpt>" "$channels"
    delivered=$((counts * channels)); measure "${t}_channels_curl" "${parallel[@]}"
  fi
}

# The 20 MB send and fetch over TLS from the first byte, on Postfix and
# Dovecot.
run_tls() {
  local ca=(--ca-file "$TLS_CA_FILE")
  local big=${BOX_PREFIX}big
  if wants send; then
    delivered=1
    measure tls_send_qelmail "$qelmail" send --tls "${ca[@]}" --server 127.0.0.1 --port "$SMTPS_PORT" \
      --from "<bench@localhost>" --to "<$ALICE_ADDRESS>" --subject bench --text bench --attach "$work/payload.bin" --quiet
    delivered=1
    measure tls_send_curl curl -sS --cacert "$TLS_CA_FILE" --mail-from bench@localhost --mail-rcpt "$ALICE_ADDRESS" \
      "smtps://127.0.0.1:$SMTPS_PORT" -T "$work/payload.eml"
  fi
  wants fetch || return 0
  measure tls_fetch_qelmail "$qelmail" fetch --tls "${ca[@]}" --server 127.0.0.1 --port "$POP3S_PORT" --user "$big" \
    --password "$BOX_PASSWORD" --message 1 --dir "$work/out" --quiet
  measure tls_fetch_raw "$qelmail" fetch --tls "${ca[@]}" --server 127.0.0.1 --port "$POP3S_PORT" --user "$big" \
    --password "$BOX_PASSWORD" --message 1 --dir "$work/out" --quiet --raw
  measure tls_retr_curl curl -sS --cacert "$TLS_CA_FILE" -o "$work/out/curl.eml" \
    "pop3s://$big:$BOX_PASSWORD@127.0.0.1:$POP3S_PORT/1"
}

# Peak memory at 1 MB and 40 MB, on the mail drop: the box "mem" gets the
# message, and the fetch takes it out again.
run_memory() {
  local mb
  for mb in one forty; do
    measure "mem_send_$mb" "$qelmail" send --server 127.0.0.1 --port "$drop_smtp" --from "<bench@localhost>" \
      --to "<mem@localhost>" --subject bench --text bench --attach "$work/$mb.bin" --quiet
    measure "mem_fetch_$mb" "$qelmail" fetch --server 127.0.0.1 --port "$drop_pop3" --password "$password" \
      --user mem --message 1 --dir "$work/out" --quiet --delete
  done
}

# The progress display's cost, on the mail drop.
run_progress() {
  local send=("$qelmail" send --server 127.0.0.1 --port "$drop_smtp" --from "<bench@localhost>" --to "<sink@localhost>"
              --subject bench --text bench --attach "$work/payload.bin")
  local fetch=("$qelmail" fetch --server 127.0.0.1 --port "$drop_pop3" --password "$password" --user box --message 1
               --dir "$work/out")
  measure progress_send_on script -qfec "$(quote "${send[@]}")" /dev/null
  measure progress_send_off script -qfec "$(quote "${send[@]}" --quiet)" /dev/null
  measure progress_fetch_on script -qfec "$(quote "${fetch[@]}")" /dev/null
  measure progress_fetch_off script -qfec "$(quote "${fetch[@]}" --quiet)" /dev/null
}

# Many 2 KB messages per session into smtp-sink: QEL from one thread, and
# smtp-source with as many sessions, each sending message after message
# over its connection.
run_many() {
  local sessions
  for sessions in $many_sessions; do
    measure "many_${sessions}_qel" "$work/many_channels" --fast --body "$work/many.txt" \
      --messages $((many_messages / sessions)) 127.0.0.1 "$sink_port" "<bench@localhost>" "<sink@localhost>" "$sessions"
    measure "many_${sessions}_source" /usr/sbin/smtp-source -d -s "$sessions" -m "$many_messages" -l "$many_bytes" \
      -f bench@localhost -t sink@localhost "127.0.0.1:$sink_port"
  done
}

# A server that waits 2 s before its greeting, then takes any message: the
# processor time a client spends while it waits.
python3 - "$work/slow_port" <<'PY' &
import socket, sys, threading, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
open(sys.argv[1], "w").write(str(listener.getsockname()[1]))
def serve(conn):
    with conn:
        time.sleep(2)
        conn.sendall(b"220 slow\r\n")
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
            while b"\r\n" in data:
                line, data = data.split(b"\r\n", 1)
                verb = line[:4].upper()
                if verb == b"DATA":
                    conn.sendall(b"354 go\r\n")
                    while b"\r\n.\r\n" not in data:
                        more = conn.recv(65536)
                        if not more:
                            return
                        data += more
                    data = data.split(b"\r\n.\r\n", 1)[1]
                    conn.sendall(b"250 ok\r\n")
                elif verb == b"QUIT":
                    conn.sendall(b"221 bye\r\n")
                    return
                else:
                    conn.sendall(b"250 ok\r\n")
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
slow_pid=$!
for ((i = 0; i < start_wait_tenths; i++)); do [ -s "$work/slow_port" ] && break; sleep 0.1; done
slow_port=$(cat "$work/slow_port")

echo "bench: ${megabytes} MB, $runs runs of each case, binaries from $bin" >&2
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  run_target drop "$drop_smtp" "$drop_pop3" sink@localhost box small "$password" 0
  if [ "$real" = 1 ]; then
    run_target real "$SMTP_PORT" "$POP3_PORT" "$ALICE_ADDRESS" "${BOX_PREFIX}big" "${BOX_PREFIX}small" "$BOX_PASSWORD" 1
    if wants tls; then run_tls; fi
  fi
  if wants memory; then run_memory; fi
  if wants progress; then run_progress; fi
  if wants many; then run_many; fi
  wants slow || continue
  measure slow_qelmail "$qelmail" send --server 127.0.0.1 --port "$slow_port" --from "<bench@localhost>" \
    --to "<sink@localhost>" --subject slow --text slow --quiet
  measure slow_curl curl -sS --mail-from bench@localhost --mail-rcpt sink@localhost "smtp://127.0.0.1:$slow_port" \
    -T "$work/small.eml"
done

python3 scripts/bench_report.py "$work/figures" "$megabytes" "$(stat -c %s "$work/payload.eml")" "$real" "$channels" \
  "$channel_kb" "$many_messages"
