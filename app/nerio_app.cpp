#include "app/nerio_app.h"

#include "app/nerio_dlg.h"
#include "app/station_options.h"
#include "app/station_window.h"
#include "platform/platform.h"
#include "profiles/active.h"
#include "res/catalogue.h"

NERIO_APP_CLASS theApp;

namespace {

// GetSystemDefaultLangID of a Chinese (PRC) system, as the dialog chooses its language.
constexpr LANGID kStationChinesePrc = 0x0804;

}  // namespace

BOOL NERIO_APP_CLASS::InitInstance() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    EnableControlContainer();
    CShellManager* shellManager = new CShellManager;
    SetRegistryKey(L"应用程序向导生成的本地应用程序");
    // The link layer's own message goes through the same box as the command results.
    platform::SetAppMessageBoxSink([](const std::wstring& text) { AfxMessageBox(text); });

    // /station opens the station window instead of the dialog.
    StationOptions station;
    std::wstring error;
    const int offset =
        ::GetSystemDefaultLangID() == kStationChinesePrc ? kChineseOffset : kEnglishOffset;
    if (!ParseStationCommandLine(CommandLineArguments(), station, error, offset)) {
        std::wstring text(LoadResourceString(IDS_STATION_BAD_ARGS + static_cast<UINT>(offset)));
        const size_t at = text.find(L"%ls");
        if (at != std::wstring::npos) text.replace(at, 3, error);
        ::MessageBoxW(nullptr, text.c_str(),
                      LoadResourceString(IDS_CAPTION + static_cast<UINT>(offset)).c_str(),
                      MB_ICONEXCLAMATION | MB_OK);
        delete shellManager;
        return FALSE;
    }
    if (station.station) {
        RunStationWindow(ActiveProfile(), station);
        delete shellManager;
        return FALSE;
    }

    NERIO_DLG_CLASS dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;

    delete shellManager;
    return FALSE;
}
