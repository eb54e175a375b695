#!/usr/bin/env bash
# Nerio2N /station with four simulated PLCs on COM5 to COM8: every slot through two unit swaps,
# a write-protected unit failing beside passing ones, the counts, last verdicts and log lines,
# Stop; Stop and the close question while slots write, with the wire after the cut; the Chinese
# texts; a damaged or unsealed downloader refused.
# Usage: station.sh [swaps|close|texts] (each part on its own; none: all)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
part=${1:-all}
want() { [ "$part" = all ] || [ "$part" = "$1" ]; }
e2e_setup
exe=$(e2e_pack Nerio2N)
e2e_ports COM5="$E2E_WORK/plc1" COM6="$E2E_WORK/plc2" COM7="$E2E_WORK/plc3" COM8="$E2E_WORK/plc4"
log="$E2E_WORK/station.csv"
ports=(COM5 COM6 COM7 COM8)
# Slot k's controls (k from 1): picker, state, progress, counts, last verdict.
slot_id() { echo $((1100 + 10 * ($1 - 1) + $2)); }
count_in() { grep -cE "$1" <<<"$2" || true; }
# The one request given is the monitor header's reset.
is_header() { [[ $1 == "rx E10 1400 02 0000 "* && $1 != *$'\n'* ]]; }

# The requests fxsim K got after the last program frame written (E11 to 805C and up).
after_last_frame() {
  grep '^rx ' <<<"$1" | e2e_after_last '^rx E11 8[0-9A-F][0-9A-F]C '
}

# Waits until fxsim K has taken N first program frames (E11 805C) in all: the download under
# way is past its parameter block. 60 s at most.
wait_first_frames() {
  local k=$1 n=$2 i
  for i in $(seq 600); do
    [ "$(count_in '^rx E11 805C ' "$(e2e_simk "$k" transcript)")" -ge "$n" ] && return 0
    sleep 0.1
  done
  e2e_fail "fxsim $k never got program frame set $n"
  return 1
}

# A unit swap on slot K: the cable pulled until the slot waits again, another unit, the cable back.
swap() {
  local k=$1
  shift
  e2e_simk "$k" cable off >/dev/null
  e2e_drive wait-text "$(slot_id "$k" 1)" "Waiting for a PLC" 20000
  e2e_simk "$k" unit stopped "$@" >/dev/null
  e2e_simk "$k" cable on >/dev/null
}

if want swaps; then
e2e_start_sims fx2n 4
e2e_simk 3 set d8003 10 >/dev/null
e2e_launch_with "$exe" en /station "${ports[@]}" /start /log "Z:$log" /operator "Ann Lee"
e2e_drive wait-main $E2E_START_MS title
e2e_expect "title" "title: [Nerio2N] Station"
# Round one: the three good units pass, the write-protected one fails with its reason.
for k in 1 2 4; do e2e_drive wait-text "$(slot_id $k 3)" "PASS 1  FAIL 0" 60000; done
e2e_drive wait-text "$(slot_id 3 3)" "PASS 0  FAIL 1" 60000 texts 1120 1124
e2e_expect "write-protected slot's reason" \
  "text=FAIL: Current PLC has write protection, operation failed!  Remove the PLC"
# Round two: every slot gets another unit; slot 3's is write-protected again.
for k in 1 2 4; do swap $k; done
swap 3 d8003 10
for k in 1 2 4; do e2e_drive wait-text "$(slot_id $k 3)" "PASS 2  FAIL 0" 60000; done
e2e_drive wait-text "$(slot_id 3 3)" "PASS 0  FAIL 2" 60000
e2e_drive texts 1100 1134
for k in 1 2 4; do
  e2e_expect "slot $k counts" "ctl $(slot_id $k 3) enabled=1 text=PASS 2  FAIL 0"
done
e2e_expect "slot 3 counts" "ctl $(slot_id 3 3) enabled=1 text=PASS 0  FAIL 2"
if grep -qE "^ctl $(slot_id 1 4) enabled=1 text=Last: PASS at [0-9]{2}:[0-9]{2}:[0-9]{2}, [0-9]+\.[0-9] s$" <<<"$OUT" &&
  grep -qE "^ctl $(slot_id 3 4) enabled=1 text=Last: FAIL \(Current PLC has write protection, operation failed!\) at [0-9:]{8}, [0-9]+\.[0-9] s$" <<<"$OUT"; then
  echo "ok   last verdicts with time and seconds"
else
  e2e_fail "last verdicts"
  printf '%s\n' "$OUT" | sed 's/^/     /'
fi
e2e_expect "pickers greyed while running" "ctl $(slot_id 1 0) enabled=0 text=COM5"
# Stop: the waits end, Start comes back, every PLC's last request is the monitor header.
e2e_drive click 1004 wait-enabled 1003 1 20000 texts 1100 1131
e2e_expect "stopped slot" "ctl $(slot_id 1 1) enabled=1 text=No device"
e2e_expect "pickers back after Stop" "ctl $(slot_id 1 0) enabled=1 text=COM5"
for k in 1 2 3 4; do
  last=$(e2e_settled_transcript $k | grep '^rx ' | tail -1)
  e2e_check "slot $k ends with the monitor header" is_header "$last"
done
# The log: a line per job as it ended, nerio's columns with the operator and host.
lines=$(tail -n +2 "$log")
e2e_check "log header" [ "$(head -1 "$log")" = "time,station,operator,port,command,image,package_crc,profile,model,program_crc,verify,result,result_text,seconds,version,unit,serial,job" ]
e2e_check "eight log lines" [ "$(wc -l <<<"$lines")" -eq 8 ]
for port in COM5 COM6 COM8; do
  e2e_check "$port logged two passes" [ "$(count_in "^[^,]+,[^,]+,Ann Lee,$port,download,Nerio2N.exe,0x[0-9A-F]{4},fx2n,24100,0x[0-9A-F]{4},yes,1,This command completed execution!," "$lines")" -eq 2 ]
done
e2e_check "COM7 logged two write-protected failures" [ "$(count_in '^[^,]+,[^,]+,Ann Lee,COM7,download,Nerio2N.exe,0x[0-9A-F]{4},fx2n,24100,0x[0-9A-F]{4},yes,11,"?Current PLC has write protection, operation failed!"?,' "$lines")" -eq 2 ]
e2e_drive close wait-gone 20000
e2e_wait_exit 10000
fi

if want close; then
# Slot 1's PLC runs and answers at the serial line's own pace: Stop and the close find it
# writing. Slot 2's PLC is silent: it waits.
e2e_start_sims fx2n 2 --pace --running
e2e_simk 2 fault silent-after 0 >/dev/null
e2e_launch_with "$exe" en /station COM5 COM6 /start /log "Z:$log"
e2e_drive wait-main $E2E_START_MS
wait_first_frames 1 1
e2e_drive click 1004 wait-enabled 1003 1 30000 text 1017
e2e_expect "Stop names the slot left stopped" "text 1017: PLC left in STOP on COM5"
e2e_drive texts 1101 1104
e2e_expect "the cut download is a failure" "text=PASS 0  FAIL 1"
e2e_expect "the cut slot says what it left" "text=FAIL: Stopped: the PLC may hold part of the program; download again"
# Started again: the question while writing, No, and the download goes on to its verdict.
e2e_drive click 1003 wait-text "$(slot_id 1 1)" "Writing" 60000 close wait-box $E2E_BOX_MS
e2e_expect "close question" "box text: A slot is downloading a program, do you want to force termination and close?"
e2e_drive answer 7 wait-text "$(slot_id 1 3)" "PASS 1  FAIL 1" 90000
e2e_expect_not "No keeps the window" "FAILED"
# The next unit: Yes while it writes ends the line with the monitor-header write alone.
frames=$(count_in '^rx E11 805C ' "$(e2e_simk 1 transcript)")
e2e_simk 1 cable off >/dev/null
e2e_drive wait-text "$(slot_id 1 1)" "Waiting for a PLC" 20000
e2e_simk 1 unit running >/dev/null
e2e_simk 1 cable on >/dev/null
wait_first_frames 1 $((frames + 1))
e2e_drive close wait-box $E2E_BOX_MS answer 6 wait-gone 20000
e2e_wait_exit 10000
t=$(e2e_settled_transcript 1)
after=$(after_last_frame "$t")
e2e_check "after the cut only the monitor header" is_header "$after"
is_header "$after" || printf '%s\n' "$after" | sed 's/^/     /'
e2e_simk 2 fault clear >/dev/null
last=$(e2e_settled_transcript 2 | grep '^rx ' | tail -1)
e2e_check "the waiting slot ends with the monitor header" is_header "$last"
e2e_check "the cut job logged as interrupted" [ "$(count_in ',COM5,download,.*,interrupted,interrupted,' "$(cat "$log")")" -eq 2 ]
fi

if want texts; then
# Chinese texts on a Chinese system.
e2e_start_sims fx2n 1
# COM9 is on no list and leads nowhere: its slot says so and holds up no other.
e2e_launch_with "$exe" zh /station COM5 COM9
e2e_drive wait-main $E2E_START_MS title texts 1003 1017 texts 1100 1104 checked 1007
e2e_expect "Chinese title" "title: [Nerio2N] 工位"
e2e_expect "Chinese Start" "ctl 1003 enabled=1 text=开始"
e2e_expect "Chinese Stop" "ctl 1004 enabled=0 text=停止"
e2e_expect "Chinese verify, ticked by default" "ctl 1007 enabled=1 text=下载完毕后校验程序"
e2e_expect "Chinese family" "ctl 1010 enabled=1 text=系列 FX2N"
e2e_expect "Chinese counts" "ctl 1103 enabled=1 text=合格 0  失败 0"
e2e_expect "verify ticked by default" "checked 1007: 1"
e2e_drive click 1003 wait-text 1103 "1" 60000 text 1101 text 1103 text 1111
e2e_expect "Chinese verdict count" "text 1103: 合格 1  失败 0"
e2e_expect "Chinese verdict and what to do" "text 1101: 合格  请取下PLC"
e2e_expect "absent port" "text 1111: 无设备"
e2e_drive close wait-gone 20000
e2e_wait_exit 10000
# A damaged downloader (one byte of its package changed) and an unsealed one: refused.
before=$(count_in '^rx ' "$(e2e_settled_transcript 1)")
damaged="$E2E_WORK/app/damaged.exe"
cp "$exe" "$damaged"
size=$(stat -c %s "$damaged")
printf '\x5a' | dd of="$damaged" bs=1 seek=$((size - 40)) conv=notrunc status=none
for bad in "$damaged" "$E2E_WIN_BIN/Nerio2N.exe"; do
  e2e_launch_with "$bad" en /station COM5 /start
  e2e_drive wait-box $E2E_BOX_MS
  e2e_expect "$(basename "$bad") refused" \
    "box text: The current file is damaged, please contact your software manufacturer!"
  e2e_drive answer 1
  e2e_wait_exit 10000
done
e2e_check "nothing reached the PLC from the refused ones" \
  [ "$(count_in '^rx ' "$(e2e_settled_transcript 1)")" -eq "$((before + 1))" ]
fi

e2e_finish
