#!/usr/bin/env bash
# nerio.exe under Wine, its COM5..COM8 led to simulated PLCs (fxsim): the wire of a download
# beside Linux nerio's, a station with a write-protected PLC and its log, --json, verify, read,
# ports, the exit statuses, the operator's Ctrl-C, a Chinese system with Chinese folder names.
# Usage: nerio.sh PART (download station json commands interrupt interrupt-station chinese).
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

part=${1:?usage: nerio.sh PART}
NERIO=$E2E_WIN_BIN/nerio.exe
CTRL=$E2E_WIN_BIN/nerio_e2e_ctrl.exe
NATIVE=$E2E_NATIVE_BIN/nerio
SAMPLE=$E2E_SAMPLE
EN=en_US.UTF-8
ZH=zh_CN.UTF-8
# Room for a machine so loaded that a reply is read late, which would cost a retry the wire
# did not expect (the native tests give nerio the same; its own waits are tested natively).
export NERIO_TURNAROUND_MS=1500

E2E_NO_DISPLAY=1 e2e_setup
cd "$E2E_WORK" || exit 1

# run LOCALE ARGS...: nerio.exe in $E2E_WORK; stdout in $OUT, stderr in $ERR (line ends as on
# Linux), the exit status in $STATUS.
run() {
  local locale=$1
  shift
  LANG=$locale LC_ALL=$locale wine "$NERIO" "$@" >"$E2E_WORK/out" 2>"$E2E_WORK/err" </dev/null
  STATUS=$?
  OUT=$(tr -d '\r' <"$E2E_WORK/out")
  ERR=$(tr -d '\r' <"$E2E_WORK/err")
}

# native ARGS...: Linux nerio on the same simulators, for the comparisons; the same variables.
native() {
  LANG=C LC_ALL=C "$NATIVE" "$@" >"$E2E_WORK/out" 2>"$E2E_WORK/err" </dev/null
  STATUS=$?
  OUT=$(cat "$E2E_WORK/out")
  ERR=$(cat "$E2E_WORK/err")
}

expect_status() {  # expect_status NAME WANT
  if [ "$STATUS" -eq "$2" ]; then
    echo "ok   $1"
  else
    e2e_fail "$1: exit $STATUS, not $2"
    printf '%s\n%s\n' "$OUT" "$ERR" | sed 's/^/     /'
  fi
}

expect_equal() {  # expect_equal NAME GOT WANT
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    e2e_fail "$1"
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | sed 's/^/     /'
  fi
}

last_line() { printf '%s\n' "$1" | tail -n 1; }

# A program frame as requests() shows it (E11 to 805C and up), and how many the sample takes
# (2000 bytes in frames of 64).
PROGRAM_FRAME='^E11 8[0-9A-F][0-9A-F]C '
PROGRAM_FRAMES=32
# The requests after the last program frame of requests()' output on stdin.
after_program_frames() { e2e_after_last "$PROGRAM_FRAME"; }

# The requests of a transcript, each reduced to its kind, address and count (tests/commands/
# wire.h does the same for the native tests).
requests() {
  awk '$2 == "rx" {
    k = $3; keep = 1
    if (k ~ /^(0|1|E00|E01|E10|E11)$/) keep = 3
    if (k ~ /^(7|8|E7|E8|CODE)$/) keep = 2
    line = k
    for (i = 2; i <= keep && i + 2 <= NF; i++) line = line " " $(i + 2)
    print line
  }' "$1"
}

# A CSV log's column by its header name, one value a line (the values hold no commas here but
# the quoted texts, whose column is read through a CSV-aware split).
column() {
  python3 - "$1" "$2" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8-sig", newline="")))
for r in rows:
    print(r[sys.argv[2]])
PY
}

# The four ports of a station and where each leads; COM9 leads nowhere.
ports_to_sims() {
  e2e_ports COM5="$E2E_WORK/plc1" COM6="$E2E_WORK/plc2" COM7="$E2E_WORK/plc3" \
    COM8="$E2E_WORK/plc4" COM9="$E2E_WORK/missing"
}

part_download() {
  e2e_start_sim_at 1 fx2n --running
  ports_to_sims
  cp "$SAMPLE" .
  run $EN download --profile fx2n --port COM5 --verify conveyor.bin
  expect_status "download --verify: exit 0" 0
  expect_equal "download --verify: the result line" "$(last_line "$OUT")" "Download completed!"
  local wire native_wire
  wire=$(requests sim1.transcript)
  # The program goes out in frames and comes back in as many; the PLC runs again at the end.
  e2e_check "program frames written" test "$(grep -c '^E11 ' <<<"$wire")" -gt 0
  e2e_check "as many read back" \
    test "$(grep -c '^E11 ' <<<"$wire")" -eq "$(grep -c '^E01 [89A-F]' <<<"$wire")"
  e2e_check "the monitor header is the last write" test "$(last_line "$wire")" = "E10 1400 02"
  # Linux nerio on the same PLC, as it was: the same frames in the same order.
  e2e_simk 1 reset >/dev/null
  local seen
  seen=$(wc -l <sim1.transcript)
  native download --profile fx2n --port "$E2E_WORK/plc1" --verify conveyor.bin
  expect_equal "Linux nerio's result line" "$(last_line "$OUT")" "Download completed!"
  native_wire=$(tail -n +$((seen + 1)) sim1.transcript | requests /dev/stdin)
  expect_equal "the wire is Linux nerio's" "$wire" "$native_wire"
}

part_station() {
  local i
  for i in 1 2 4; do e2e_start_sim_at $i fx2n; done
  # The third PLC's memory is write-protected.
  e2e_start_sim_at 3 fx2n --d8003 10
  ports_to_sims
  cp "$SAMPLE" .
  run $EN download --profile fx2n --port COM5 --port COM6 --port COM7 --port COM8 \
    --operator Ana --log station.csv conveyor.bin
  local status=$STATUS out=$OUT
  for i in 5 6 8; do
    e2e_check "COM$i passes" grep -q "^PASS COM$i " <<<"$out"
  done
  e2e_check "COM7 fails on its write protection" \
    grep -q "^FAIL COM7 .*Current PLC has write protection, operation failed!" <<<"$out"
  e2e_check "the tally" grep -q "^total: 3 downloaded, 1 failed" <<<"$out"
  expect_equal "four lines in the log" "$(column station.csv port | sort | tr '\n' ' ')" \
    "COM5 COM6 COM7 COM8 "
  expect_equal "the operator on every line" "$(column station.csv operator | tr '\n' ' ')" \
    "Ana Ana Ana Ana "
  # Linux nerio's station on the same PLCs: the same exit status, header and verdicts.
  for i in 1 2 3 4; do e2e_simk $i reset >/dev/null; done
  native download --profile fx2n --port "$E2E_WORK/plc1" --port "$E2E_WORK/plc2" \
    --port "$E2E_WORK/plc3" --port "$E2E_WORK/plc4" --operator Ana --log native.csv conveyor.bin
  local native_status=$STATUS
  STATUS=$status OUT=$out
  expect_status "the station's exit status is Linux nerio's" "$native_status"
  expect_equal "the log's header is Linux nerio's" "$(head -n 1 station.csv | tr -d '\r')" \
    "$(head -n 1 native.csv)"
  by_port() {
    python3 - "$1" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8-sig", newline="")))
order = {p: i for i, p in enumerate(["COM5", "COM6", "COM7", "COM8"])}
for r in rows:
    key = r["port"]
    key = order.get(key, key[-1:])
    print(key, r["result"], r["result_text"], r["command"], r["profile"])
PY
  }
  expect_equal "the verdicts and result texts are Linux nerio's" \
    "$(by_port station.csv | sed 's/^\([0-3]\) /\1 /' | sort)" \
    "$(by_port native.csv | sed 's/^1 /0 /; s/^2 /1 /; s/^3 /2 /; s/^4 /3 /' | sort)"
}

part_json() {
  e2e_start_sim_at 1 fx2n
  ports_to_sims
  cp "$SAMPLE" .
  run $EN download --profile fx2n --port COM5 --json conveyor.bin
  expect_status "--json: exit 0" 0
  e2e_check "every line is one JSON object" python3 -c '
import json, sys
for line in sys.argv[1].splitlines():
    json.loads(line)' "$OUT"
  # Each event starts with the format and the time, as on Linux.
  local bare
  bare=$(sed -E 's/^\{"format":1,"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}[+-][0-9]{2}:[0-9]{2}",/{/' <<<"$OUT")
  e2e_check "a PASS event for COM5" grep -q '^{"port":"COM5",.*"state":"PASS"' <<<"$bare"
  expect_equal "the station's end" "$(last_line "$bare")" '{"state":"end","ok":1,"failed":0}'
}

part_commands() {
  e2e_start_sim_at 1 fx2n --load "$SAMPLE"
  ports_to_sims
  cp "$SAMPLE" .
  run $EN verify --profile fx2n --port COM5 conveyor.bin
  expect_status "verify: exit 0" 0
  e2e_check "verify writes nothing" test "$(requests sim1.transcript | grep -c '^E1[01] ')" -eq 0
  run $EN read --profile fx2n --port COM5 --out read.bin
  expect_status "read: exit 0" 0
  native read --profile fx2n --port "$E2E_WORK/plc1" --out native.bin
  e2e_check "read saves what Linux nerio saves" cmp -s read.bin native.bin

  run $EN ports
  expect_status "ports: exit 0 with one available" 0
  # The registry's ports in its order (no SetupAPI devices under Wine); COM6 to COM9 lead to no
  # simulator here.
  expect_equal "ports: the registry's COM ports, each with whether it opens" "$OUT" \
    "$(printf '%s\n' "COM5  available" "COM6  no device" "COM7  no device" "COM8  no device" \
      "COM9  no device")"

  # --port auto probes the registry's ports: only COM5 has a PLC behind it.
  run $EN download --profile fx2n --port auto conveyor.bin
  expect_status "--port auto: exit 0" 0
  e2e_check "--port auto takes COM5" grep -qx "Port: COM5 (the only one where a PLC answers)" <<<"$OUT"
  expect_equal "and downloads there" "$(last_line "$OUT")" "Download completed!"

  run $EN download --profile fx2n --port COM9 conveyor.bin
  expect_status "a missing COM port: exit 4" 4
  # With the system's reason, as on Linux (Wine: "File not found").
  e2e_check "the missing port is named, with its device and the reason" \
    grep -qxE 'nerio: cannot open COM9 \(\\\\\.\\COM9\): [A-Z].+' <<<"$ERR"
  expect_equal "its result line" "$(last_line "$OUT")" "Download failed: Serial port not opened!"

  # Two digits: opened as \\.\COM12.
  e2e_ports COM12="$E2E_WORK/plc1"
  run $EN verify --profile fx2n --port COM12 conveyor.bin
  expect_status "COM12: verify, exit 0" 0

  run $EN download --profile fx2n --no-such-flag conveyor.bin
  expect_status "a usage error: exit 64" 64
  run $EN --help
  expect_status "--help: exit 0" 0
  e2e_check "--help shows the usage" grep -q "nerio download" <<<"$OUT"
}

# ctrl_c_and_wait PID FD: Ctrl-C through the console helper (its command pipe on FD), then
# nerio's exit status and output in STATUS, OUT and ERR.
ctrl_c_and_wait() {
  local pid=$1 fd=$2
  printf 'c\n' >&"$fd"
  eval "exec $fd>&-"
  wait "$pid"
  STATUS=$?
  OUT=$(tr -d '\r' <out)
  ERR=$(tr -d '\r' <err)
}

part_interrupt() {
  # Real line timing, so that the Ctrl-C lands among the program frames.
  e2e_start_sim_at 1 fx2n --pace
  ports_to_sims
  cp "$SAMPLE" .
  mkfifo ctrl.in
  # Wine 8: GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) from a helper on a console it allocated
  # itself (FreeConsole, AllocConsole) reaches nerio.exe sharing it; the console Wine gives a
  # program started from a pipe takes no events.
  LANG=$EN LC_ALL=$EN wine "$CTRL" "$(winepath -w "$NERIO" 2>/dev/null)" download --profile fx2n \
    --port COM5 conveyor.bin <ctrl.in >out 2>err &
  local pid=$! ctl
  exec {ctl}>ctrl.in
  e2e_wait_transcript sim1.transcript ' rx E11 805C 40 ' $E2E_START_MS || { kill "$pid"; return; }
  ctrl_c_and_wait "$pid" "$ctl"
  expect_status "Ctrl-C: exit 130" 130
  expect_equal "the cut download says so" "$(last_line "$OUT")" "Download failed: interrupted"
  e2e_wait_transcript sim1.transcript ' rx E10 1400 02 ' || return
  local rx
  rx=$(requests sim1.transcript)
  e2e_check "after the cut: the monitor header, once, last" \
    test "$(grep -c '^E10 1400 02$' <<<"$rx")" -eq 1 -a "$(last_line "$rx")" = "E10 1400 02"
  # Where the cut fell depends on how soon the console's event reached nerio; what follows it
  # does not: the program frames stop, and the header write is the one request after them.
  e2e_check "after the cut: the monitor header alone after the last program frame" \
    test "$(after_program_frames <<<"$rx")" = "E10 1400 02"
  e2e_check "the cut came before the program's last frame" \
    test "$(grep -c "$PROGRAM_FRAME" <<<"$rx")" -lt "$PROGRAM_FRAMES"
}

part_interrupt_station() {
  # Ctrl-C at a station of two lines: each line ends with its header write at most, then the
  # tally.
  local i
  for i in 1 2; do e2e_start_sim_at $i fx2n --pace; done
  ports_to_sims
  cp "$SAMPLE" .
  mkfifo ctrl.in
  LANG=$EN LC_ALL=$EN wine "$CTRL" "$(winepath -w "$NERIO" 2>/dev/null)" download --profile fx2n \
    --port COM5 --port COM6 conveyor.bin <ctrl.in >out 2>err &
  local pid=$! ctl
  exec {ctl}>ctrl.in
  for i in 1 2; do
    e2e_wait_transcript sim$i.transcript ' rx E11 805C 40 ' $E2E_START_MS || { kill "$pid"; return; }
  done
  ctrl_c_and_wait "$pid" "$ctl"
  expect_status "Ctrl-C at a station: exit 130" 130
  e2e_check "the tally" grep -q "^total: 0 downloaded" <<<"$OUT"
  local rx
  for i in 1 2; do
    e2e_wait_transcript sim$i.transcript ' rx E10 1400 02 ' || return
    rx=$(requests sim$i.transcript)
    e2e_check "line $i: the monitor header once, last" \
      test "$(grep -c '^E10 1400 02$' <<<"$rx")" -eq 1 -a "$(last_line "$rx")" = "E10 1400 02"
    e2e_check "line $i: the monitor header alone after the last program frame" \
      test "$(after_program_frames <<<"$rx")" = "E10 1400 02"
  done
}

part_chinese() {
  e2e_start_sim_at 1 fx1s
  ports_to_sims
  # A Chinese system: Wine answers GetSystemDefaultLangID 0x0804 under this locale.
  cp "$SAMPLE" .
  run $ZH download --profile fx1s --port COM5 --log log.csv conveyor.bin
  expect_status "a Chinese system: exit 0" 0
  expect_equal "the result line in Chinese" "$(last_line "$OUT")" "下载完毕！"
  # Linux nerio under the same locale writes the same English text.
  e2e_simk 1 reset >/dev/null
  LANG=$ZH LC_ALL=$ZH "$NATIVE" download --profile fx1s --port "$E2E_WORK/plc1" --log native.csv \
    conveyor.bin >/dev/null 2>&1
  expect_equal "the log's result text is Linux nerio's, in English" \
    "$(column log.csv result_text)" "$(column native.csv result_text)"
  e2e_check "which is no Chinese" test "$(grep -c '下载' log.csv)" -eq 0
  # Chinese folder and file names. Wine turns the arguments into wide strings in the host's
  # locale, and zh_CN.UTF-8 is not generated here (Wine then garbles them before nerio.exe
  # sees them): the host's own UTF-8 locale carries them.
  mkdir -p 程序 日志
  cp "$SAMPLE" 程序/传送带.bin
  e2e_simk 1 reset >/dev/null
  printf 'SN-1\nSN-2\n' >日志/序列号.txt
  run C.UTF-8 download --profile fx1s --port COM5 --verify --log 日志/记录.csv --dump-dir 日志 \
    --serials 日志/序列号.txt --operator 王工 程序/传送带.bin
  expect_status "an image, a log and serial numbers in Chinese folders: exit 0" 0
  expect_equal "its result line" "$(last_line "$OUT")" "Download completed!"
  expect_equal "the log's image, serial and operator" \
    "$(column 日志/记录.csv image) $(column 日志/记录.csv serial) $(column 日志/记录.csv operator)" \
    "传送带.bin SN-1 王工"
}

case $part in
  download | station | json | commands | interrupt | chinese) "part_$part" ;;
  interrupt-station) part_interrupt_station ;;
  *) e2e_log "nerio.sh: unknown part $part"; exit 64 ;;
esac
e2e_finish
