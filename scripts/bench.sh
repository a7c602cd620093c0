#!/usr/bin/env bash
# Benchmarks qelmail against curl on the loopback mail drop, in one run:
#
#   send      a 20 MB attachment: qelmail send, and curl's smtp:// upload of
#             the same message already MIME-encoded
#   download  a 20 MB message: qelmail fetch (full MIME mode, decoding the
#             attachment into a file), qelmail fetch --raw, and curl's
#             pop3:// RETR; the full MIME download is to take at most 1.2
#             times the raw one
#   progress  the same send and download on a pseudo-terminal (script -qfc)
#             with the progress bar, and with --quiet
#   python    the same send with smtplib, the same download with poplib and
#             the email package decoding the attachment
#   small     a tiny message sent and fetched, qelmail with the library's
#             default timing and with its own fast timing, against curl
#   slow      a server that greets after 2 s: processor time of qelmail and
#             curl while they wait
#
# Each case runs QEL_BENCH_RUNS times (default 7), the cases interleaved;
# the table gives the median wall time and the median peak memory (maximum
# resident set size from /usr/bin/time -v), and the ratios. Not part of the
# test suite: timings depend on the machine.
#
#   QEL_BENCH_BUILD=DIR   use qelmail and qel-maildrop from DIR (default:
#                         a Release build in build-bench/)
#   QEL_BENCH_MB=N        size of the attachment in MB (default 20)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${QEL_BENCH_RUNS:-7}
megabytes=${QEL_BENCH_MB:-20}
readonly password=bench-password
readonly start_wait_tenths=100

for tool in curl script /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is needed (Debian: curl, bsdutils, time, python3)" >&2; exit 1; }
done

if [ -n "${QEL_BENCH_BUILD:-}" ]; then
  bin=$(cd "$QEL_BENCH_BUILD" && pwd)
else
  bin=$here/build-bench
  cmake -S . -B "$bin" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF >/dev/null
  cmake --build "$bin" -j "$(nproc 2>/dev/null || echo 2)" --target qelmail qel-maildrop >/dev/null
fi
qelmail=$bin/qelmail

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "${slow_pid:-}" ]; then kill "$slow_pid" 2>/dev/null || true; wait "$slow_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/qel-maildrop" --root "$work/maildir" --user "sink:$password" --user "box:$password" --user "small:$password" \
  --ports-file "$work/ports" --quiet --max-size 268435456 >"$work/maildrop.log" 2>&1 &
pid=$!
for ((i = 0; i < start_wait_tenths; i++)); do [ -s "$work/ports" ] && break; sleep 0.1; done
[ -s "$work/ports" ] || { echo "bench.sh: the mail drop did not start" >&2; exit 1; }
# shellcheck disable=SC1091
. "$work/ports"

# The attachment, and the same message pre-encoded for curl: the headers
# and MIME structure qelmail's library writes, base64 lines of 76.
head -c $((megabytes * 1000000)) /dev/urandom >"$work/payload.bin"
python3 - "$work/payload.bin" "$work/upload.eml" <<'PY'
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
    encoded = base64.encodebytes(data).replace(b"\n", b"\r\n")
    out.write(encoded)
    out.write(("\r\n--%s--\r\n" % boundary).encode())
PY

smtp=(--server 127.0.0.1 --port "$SMTP_PORT")
pop3=(--server 127.0.0.1 --port "$POP3_PORT" --password "$password")
send_args=(send "${smtp[@]}" --from "<bench@localhost>" --to "<sink@localhost>" --subject bench --text bench
           --attach "$work/payload.bin")
# The mailbox "box" holds the one message that every download fetches.
"$qelmail" "${send_args[@]}" --to "<box@localhost>" --quiet >/dev/null
rm -f "$work"/maildir/sink/new/*

quote() { local a out=""; for a in "$@"; do out+=" $(printf '%q' "$a")"; done; echo "${out# }"; }

# Runs one case once; appends "seconds kilobytes" to $work/NAME: the wall
# time measured here (nanoseconds), the peak memory from time -v.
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
              END { printf "%.4f %d %.3f\n", ns / 1e9, kb, cpu }' "$work/time.txt" >>"$work/$name"
  rm -f "$work"/maildir/sink/new/*
}

# The command line for script(1), which runs it on a pseudo-terminal.
tty_command() { quote "$@"; }

small_args=(send "${smtp[@]}" --from "<bench@localhost>" --to "<sink@localhost>" --subject small --text small)
fetch_args=(fetch "${pop3[@]}" --user box --message 1 --dir "$work/out")
small_fetch_args=(fetch "${pop3[@]}" --user small --message 1 --dir "$work/out")
"$qelmail" "${small_args[@]}" --to "<small@localhost>" --quiet >/dev/null
rm -f "$work"/maildir/sink/new/*
printf 'Subject: small\r\n\r\nsmall\r\n' >"$work/small.eml"
smtp_url="smtp://127.0.0.1:$SMTP_PORT"
curl_send=(curl -sS --mail-from bench@localhost --mail-rcpt sink@localhost "$smtp_url" -T)
curl_retr=(curl -sS -o "$work/out/curl.eml")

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
slow_args=(send --server 127.0.0.1 --port "$slow_port" --from "<bench@localhost>" --to "<sink@localhost>"
           --subject slow --text slow --quiet)
curl_slow=(curl -sS --mail-from bench@localhost --mail-rcpt sink@localhost "smtp://127.0.0.1:$slow_port" -T
           "$work/small.eml")

# Python's own mail packages: smtplib sends the pre-encoded message; poplib
# fetches the message and the email package decodes the attachment to a file.
cat >"$work/py_send.py" <<'PY'
import smtplib, sys
with smtplib.SMTP("127.0.0.1", int(sys.argv[1])) as client:
    client.sendmail("bench@localhost", ["sink@localhost"], open(sys.argv[2], "rb").read())
PY
cat >"$work/py_fetch.py" <<'PY'
import email, email.policy, poplib, sys
client = poplib.POP3("127.0.0.1", int(sys.argv[1]))
client.user(sys.argv[2]); client.pass_(sys.argv[3])
lines = client.retr(1)[1]
client.quit()
message = email.message_from_bytes(b"\r\n".join(lines), policy=email.policy.default)
for part in message.iter_attachments():
    open(sys.argv[4] + "/" + part.get_filename(), "wb").write(part.get_content())
PY

echo "bench: ${megabytes} MB, $runs runs of each case, binaries from $bin" >&2
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs" >&2
  measure send_qelmail "$qelmail" "${send_args[@]}" --quiet
  measure send_small_qelmail "$qelmail" "${small_args[@]}" --quiet
  measure send_curl "${curl_send[@]}" "$work/upload.eml"
  measure send_small_curl "${curl_send[@]}" "$work/small.eml"
  measure fetch_qelmail "$qelmail" "${fetch_args[@]}" --quiet
  measure fetch_raw_qelmail "$qelmail" "${fetch_args[@]}" --raw --quiet
  measure fetch_small_qelmail "$qelmail" "${small_fetch_args[@]}" --quiet
  measure fetch_small_raw_qelmail "$qelmail" "${small_fetch_args[@]}" --raw --quiet
  measure retr_curl "${curl_retr[@]}" "pop3://box:$password@127.0.0.1:$POP3_PORT/1"
  measure retr_small_curl "${curl_retr[@]}" "pop3://small:$password@127.0.0.1:$POP3_PORT/1"
  measure send_small_default "$qelmail" "${small_args[@]}" --default-timing --quiet
  measure fetch_small_default "$qelmail" "${small_fetch_args[@]}" --default-timing --quiet
  measure send_python python3 "$work/py_send.py" "$SMTP_PORT" "$work/upload.eml"
  measure fetch_python python3 "$work/py_fetch.py" "$POP3_PORT" box "$password" "$work/out"
  measure slow_qelmail "$qelmail" "${slow_args[@]}"
  measure slow_curl "${curl_slow[@]}"
  measure send_pty_progress script -qfec "$(tty_command "$qelmail" "${send_args[@]}")" /dev/null
  measure send_pty_quiet script -qfec "$(tty_command "$qelmail" "${send_args[@]}" --quiet)" /dev/null
  measure fetch_pty_progress script -qfec "$(tty_command "$qelmail" "${fetch_args[@]}")" /dev/null
  measure fetch_pty_quiet script -qfec "$(tty_command "$qelmail" "${fetch_args[@]}" --quiet)" /dev/null
done

python3 - "$work" "$megabytes" "$(stat -c %s "$work/upload.eml")" <<'PY'
import statistics, sys
work, mb, wire = sys.argv[1], sys.argv[2], int(sys.argv[3])
def load(name):
    rows = [tuple(float(x) for x in line.split()) for line in open("%s/%s" % (work, name))]
    return (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows) / 1024,
            statistics.median(r[2] for r in rows))
names = ["send_qelmail", "send_small_qelmail", "send_curl", "send_small_curl", "fetch_qelmail", "fetch_raw_qelmail",
         "fetch_small_qelmail", "fetch_small_raw_qelmail", "retr_curl", "retr_small_curl", "send_pty_progress", "send_pty_quiet",
         "fetch_pty_progress", "fetch_pty_quiet", "send_small_default", "fetch_small_default", "send_python",
         "fetch_python", "slow_qelmail", "slow_curl"]
m = {name: load(name) for name in names}
wall = lambda name: m[name][0]
def transfer(big, small):
    return max(wall(big) - wall(small), 1e-3)
rows = [
    ("send a %s MB attachment" % mb, "qelmail send", "send_qelmail", "send_small_qelmail"),
    ("", "curl smtp:// (message pre-encoded)", "send_curl", "send_small_curl"),
    ("download a %s MB message" % mb, "qelmail fetch (full MIME mode, attachment decoded)", "fetch_qelmail",
     "fetch_small_qelmail"),
    ("", "qelmail fetch --raw", "fetch_raw_qelmail", "fetch_small_raw_qelmail"),
    ("", "curl pop3:// RETR", "retr_curl", "retr_small_curl"),
]
print("%.1f MB on the wire (base64), loopback mail drop; medians of the runs.\n" % (wire / 1e6))
print("| case | client | wall time (s) | same with a tiny message (s) | transfer (s) | rate (MB/s) | peak memory (MB) |")
print("|---|---|---:|---:|---:|---:|---:|")
for label, client, big, small in rows:
    t = transfer(big, small)
    print("| %s | %s | %.3f | %.3f | %.3f | %.0f | %.1f |" % (label, client, wall(big), wall(small), t,
                                                              wire / 1e6 / t, m[big][1]))
print()
print("qelmail / curl, wall time: send %.1f, download decoded %.1f, raw %.1f"
      % (wall("send_qelmail") / wall("send_curl"), wall("fetch_qelmail") / wall("retr_curl"),
         wall("fetch_raw_qelmail") / wall("retr_curl")))
print("qelmail / curl, transfer time: send %.1f, download decoded %.1f, raw %.1f"
      % (transfer("send_qelmail", "send_small_qelmail") / transfer("send_curl", "send_small_curl"),
         transfer("fetch_qelmail", "fetch_small_qelmail") / transfer("retr_curl", "retr_small_curl"),
         transfer("fetch_raw_qelmail", "fetch_small_raw_qelmail") / transfer("retr_curl", "retr_small_curl")))
ratio = wall("fetch_qelmail") / wall("fetch_raw_qelmail")
print("full MIME download / raw download, wall time: %.2f (at most 1.2: %s), transfer time: %.1f"
      % (ratio, "yes" if ratio <= 1.2 else "NO",
         transfer("fetch_qelmail", "fetch_small_qelmail") / transfer("fetch_raw_qelmail", "fetch_small_raw_qelmail")))
print()
print("| case | client | wall time (s) | peak memory (MB) |")
print("|---|---|---:|---:|")
for label, client, name in (("send a %s MB attachment" % mb, "Python smtplib (message pre-encoded)", "send_python"),
                            ("download a %s MB message" % mb, "Python poplib + email (attachment decoded)",
                             "fetch_python")):
    print("| %s | %s | %.3f | %.1f |" % (label, client, wall(name), m[name][1]))
print()
print("| small-message session | qelmail default timing (s) | qelmail fast timing (s) | curl (s) | fast / curl |")
print("|---|---:|---:|---:|---:|")
for label, default, fast, curl in (("send", "send_small_default", "send_small_qelmail", "send_small_curl"),
                                   ("fetch", "fetch_small_default", "fetch_small_qelmail", "retr_small_curl")):
    print("| %s | %.3f | %.3f | %.3f | %.1f |" % (label, wall(default), wall(fast), wall(curl),
                                                 wall(fast) / wall(curl)))
print()
print("| server answers after 2 s | wall time (s) | processor time (s) | of the wall time |")
print("|---|---:|---:|---:|")
for client, name in (("qelmail send", "slow_qelmail"), ("curl smtp://", "slow_curl")):
    print("| %s | %.3f | %.3f | %.1f %% |" % (client, wall(name), m[name][2], m[name][2] / wall(name) * 100))
print()
print("| on a terminal | progress bar (s) | --quiet (s) | difference | of the wall time | of the transfer |")
print("|---|---:|---:|---:|---:|---:|")
for label, on, off, small in (("send", "send_pty_progress", "send_pty_quiet", "send_small_qelmail"),
                              ("fetch", "fetch_pty_progress", "fetch_pty_quiet", "fetch_small_qelmail")):
    d = wall(on) - wall(off)
    print("| %s | %.3f | %.3f | %+.0f ms | %+.1f %% | %+.1f %% |" % (label, wall(on), wall(off), d * 1000,
                                                             d / wall(off) * 100, d / transfer(off, small) * 100))
PY
