// The identifiers of the string table, the one list the resource scripts, the portable
// catalogue, the dialog and nerio share. A base identifier names the Chinese text; the English
// text has base + IDS_ENGLISH. Plain macros: the resource compiler reads this too.
#pragma once

// Added to a base identifier for the English text.
#define IDS_ENGLISH 10000

// The about item of the system menu: Chinese only, loaded without the language offset.
#define IDS_ABOUTBOX 101

// The text of result code n (1 to 12) is IDS_RESULT_BASE + n.
#define IDS_RESULT_BASE 20000

#define IDS_CAPTION 20020
#define IDS_FILE_DAMAGED 20021
#define IDS_DOWNLOADING_PARAMS 20022
#define IDS_DOWNLOAD_PROGRESS 20023
#define IDS_VERIFY_PROGRESS 20024
#define IDS_DOWNLOAD_AGAIN 20025
#define IDS_DOWNLOAD_DONE 20026
#define IDS_DOWNLOAD_FAILED 20027
#define IDS_CLEAR_AGAIN 20028
#define IDS_CLEARING 20029
#define IDS_CONNECTING 20030
#define IDS_DOWNLOADING 20031
#define IDS_NO_PORT_AVAILABLE 20032
#define IDS_SELECT_PORT 20033
#define IDS_CONFIRM_STOP 20034
#define IDS_PORT_LABEL 20035
#define IDS_REFRESH 20036
#define IDS_PROGRESS_LABEL 20037
#define IDS_VERIFY 20038
#define IDS_DOWNLOAD 20039
#define IDS_CLEAR 20040
#define IDS_CLOSE 20041
// The window title: the profile's, not in strings.inc.
#define IDS_TITLE 20042

// The station window (Nerio*.exe /station). Every argument is a number (%u) or a wide string
// (%ls, which wsprintfW, the C library's swprintf and nerio's formatting all read alike).
#define IDS_STATION_TITLE 20043  // %ls: the deliverable, "Nerio2N"
#define IDS_STATION_VERIFY 20044
#define IDS_STATION_OPERATOR 20045
#define IDS_STATION_LOG 20046
#define IDS_STATION_START 20047
#define IDS_STATION_STOP 20048
#define IDS_STATION_PORT 20049
#define IDS_STATION_NO_DEVICE 20050
#define IDS_STATION_WAITING 20051
#define IDS_STATION_STOPPING 20052
#define IDS_STATION_WRITING 20053    // %u: percent written
#define IDS_STATION_VERIFYING 20054  // %u: percent read back
#define IDS_STATION_PASS 20055
#define IDS_STATION_FAIL 20056  // %ls: the result code's text
#define IDS_STATION_REMOVE 20057
#define IDS_STATION_COUNTS 20058  // %u passes, %u failures
// %ls the verdict (the text of IDS_STATION_PASS, or of IDS_STATION_FAIL_SHORT), %ls the time
// of day "14:05:09", %ls the job's seconds with one decimal "12.3".
#define IDS_STATION_LAST 20059
#define IDS_STATION_LEFT_STOPPED 20060  // %ls: the ports, "COM5, COM7"
#define IDS_STATION_FAMILY 20061        // %ls: "FX2N"
#define IDS_STATION_PROGRAM 20062       // %u bytes, %ls the program CRC "0x1A2B"
#define IDS_STATION_PACKAGE_CRC 20063   // %ls: "0x1A2B"
#define IDS_STATION_CONFIRM_CLOSE 20064
#define IDS_STATION_BAD_ARGS 20065  // %ls: the reason, one of the IDS_STATION_ARG_* texts
#define IDS_STATION_FAIL_SHORT 20066
#define IDS_STATION_ARG_UNKNOWN 20067      // %ls: the argument
#define IDS_STATION_ARG_NO_VALUE 20068     // %ls: the switch
#define IDS_STATION_ARG_TWICE 20069        // %ls: the port or switch
#define IDS_STATION_ARG_TOO_MANY 20070     // %u: the most ports
#define IDS_STATION_SETTINGS_FAILED 20071  // %ls: the settings file
#define IDS_STATION_INTERRUPTED 20072      // a download cut short by Stop or by closing
#define IDS_STATION_NO_SERIAL 20073        // the serial-number list is used up
#define IDS_STATION_LOG_FAILED 20074       // %ls: the log file, %ls: the reason
