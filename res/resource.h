// Identifiers shared by the resource scripts and the dialog program.
#pragma once

#include "res/string_ids.h"

// Identifiers of the dialogs, icon and bitmaps; the controls of the main dialog follow from 1000.
#define IDD_ABOUTBOX 100
#define IDD_MAIN 102
#define IDR_MAINFRAME 128
#define IDB_PORT_UNAVAILABLE 130
#define IDB_PORT_AVAILABLE 131

#define IDC_PORT_PICKER 1000
#define IDC_REFRESH 1001
#define IDC_PROGRESS 1002
#define IDC_DOWNLOAD 1003
#define IDC_CLOSE 1004
#define IDC_STATUS 1005
#define IDC_CLEAR 1006
#define IDC_VERIFY 1007
#define IDC_PORT_LABEL 1008
#define IDC_PROGRESS_LABEL 1009

#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
// The identifier given to controls the program never addresses.
#define IDC_STATIC (-1)
#endif
