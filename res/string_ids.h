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
