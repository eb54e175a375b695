/*
 * Runs the main window: the user picks a serial port, and Download or Clear starts a short starter
 * thread that opens the picked port, prepares the work and queues a command on the line's command
 * pool. Results come back as window messages: range and progress messages move the bar and status
 * text, and WM_SERIAL_POOL carries the finished command and its result code to ShowResult, which
 * restores the buttons and ends the job. m_bJobActive blocks a second job and keeps RefillPorts
 * from closing the port a job holds. m_bClosing, set once closing is confirmed, turns each job
 * message handler into a no-op.
 */
#include "app/nerio_dlg.h"

#include <cwchar>
#include <cwctype>
#include <memory>

#include "app/about_dlg.h"
#include "commands/clear_memory.h"
#include "commands/download.h"
#include "commands/messages.h"
#include "commands/serial_command.h"
#include "link/result_codes.h"
#include "package/package.h"
#include "platform/debuglog.h"
#include "platform/platform.h"
#include "profiles/active.h"
#include "res/catalogue.h"
#include "res/string_ids.h"
#include "serial/port_list.h"

namespace {

// GetSystemDefaultLangID of a Chinese (PRC) system; every other language gets English.
constexpr LANGID kLangChinesePrc = 0x0804;

// Only result codes in this inclusive range have a text; ShowResult loads it at IDS_RESULT_BASE
// plus the code, and any other code adds no text.
constexpr int kFirstResultText = 1;
constexpr int kLastResultText = 12;

// Status line buffer: the longest progress text with its percentage fits easily.
constexpr size_t kStatusChars = 128;

// "COM3" gives 3, "com12" gives 12, a name without digits gives 0.
int PortNumberOf(const std::wstring& name) {
    // The search runs on an upper-case copy so every spelling of the prefix is removed, then _wtoi
    // reads the leading digits of what is left: "XCOM1" becomes "X1" and gives 0, "COM3 (USB)"
    // becomes "3 (USB)" and gives 3.
    std::wstring upper = name;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    for (size_t at = upper.find(L"COM"); at != std::wstring::npos; at = upper.find(L"COM"))
        upper.erase(at, 3);
    return _wtoi(upper.c_str());
}

}  // namespace

// The last five entries handle the job messages sent back to this window; each of their handlers
// does nothing once m_bClosing is set.
BEGIN_MESSAGE_MAP(NERIO_DLG_CLASS, CDialogEx)
ON_MESSAGE(WM_SYSCOMMAND, &ThisClass::OnSysCommand), ON_MESSAGE(WM_PAINT, &ThisClass::OnPaint),
    ON_MESSAGE(WM_QUERYDRAGICON, &ThisClass::OnQueryDragIcon),
    ON_MESSAGE(WM_CLOSE, &ThisClass::OnClose),
    ON_BN_CLICKED(IDC_CLOSE, &ThisClass::OnBnClickedClose),
    ON_BN_CLICKED(IDC_REFRESH, &ThisClass::OnBnClickedRefresh),
    ON_BN_CLICKED(IDC_DOWNLOAD, &ThisClass::OnBnClickedDownload),
    ON_BN_CLICKED(IDC_CLEAR, &ThisClass::OnBnClickedClear),
    ON_MESSAGE(WM_SERIAL_POOL, &ThisClass::OnMsgSerialPool),
    ON_MESSAGE(WM_DOWNLOAD_PARAMS, &ThisClass::OnDownloadParams),
    ON_MESSAGE(WM_PROGRESS_RANGE, &ThisClass::OnProgressRange),
    ON_MESSAGE(WM_DOWNLOAD_PROGRESS, &ThisClass::OnDownloadProgress),
    ON_MESSAGE(WM_VERIFY_PROGRESS, &ThisClass::OnVerifyProgress),
    END_MESSAGE_MAP()

        NERIO_DLG_CLASS::NERIO_DLG_CLASS(CWnd* parent)
    : CDialogEx(IDD_MAIN, parent), m_line(ActiveProfile()) {
    // Loaded once here and shared by SetIcon, the minimised drawing in OnPaint and
    // OnQueryDragIcon.
    m_hIcon = ::LoadIconW(AfxGetApp() != nullptr ? AfxGetApp()->m_hInstance : nullptr,
                          MAKEINTRESOURCEW(IDR_MAINFRAME));
}

// ReleaseBitmaps runs first, so the bitmaps created by RefillPorts are deleted however the dialog
// ended.
NERIO_DLG_CLASS::~NERIO_DLG_CLASS() {
    ReleaseBitmaps();
    // A dialog that ended at its gate never went through the close handling.
    if (m_pPool != nullptr && !m_bClosing) m_pPool->Stop(TRUE);
}

// Each language's strings sit at a fixed offset from the base id; m_nLangOffset is 0 until
// OnInitDialog chooses it, so a text loaded earlier uses the base id alone.
std::wstring NERIO_DLG_CLASS::Text(UINT baseId) const {
    return LoadResourceString(baseId + static_cast<UINT>(m_nLangOffset));
}

// Caption and text both come in the dialog's language; the return value is the button the user
// pressed, such as IDYES.
int NERIO_DLG_CLASS::DialogMessageBox(UINT textId, UINT type) {
    return MessageBox(Text(textId), Text(IDS_CAPTION), type);
}

// Binds each member control to its dialog item; CDialogEx::OnInitDialog runs this, so no member
// control may be used before that call.
void NERIO_DLG_CLASS::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DOWNLOAD, m_btnDownload);
    DDX_Control(pDX, IDC_CLOSE, m_btnClose);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_STATUS, m_status);
    DDX_Control(pDX, IDC_PORT_PICKER, m_portPicker);
    DDX_Control(pDX, IDC_CLEAR, m_btnClear);
    DDX_Control(pDX, IDC_VERIFY, m_chkVerify);
    DDX_Control(pDX, IDC_REFRESH, m_btnRefresh);
    DDX_Control(pDX, IDC_PORT_LABEL, m_lblPort);
    DDX_Control(pDX, IDC_PROGRESS_LABEL, m_lblProgress);
}

// Returning TRUE swallows the key, so the dialog manager never turns it into IDOK or IDCANCEL and
// closing goes through WM_CLOSE.
BOOL NERIO_DLG_CLASS::PreTranslateMessage(MSG* msg) {
    // Neither Enter nor Escape ends this dialog.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        return TRUE;
    return CDialogEx::PreTranslateMessage(msg);
}

BOOL NERIO_DLG_CLASS::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // The About entry is added only when its string exists; OnSysCommand recognises it by
    // IDM_ABOUTBOX.
    if (HMENU sysMenu = GetSystemMenu(FALSE)) {
        std::wstring about = LoadResourceString(IDS_ABOUTBOX);  // Chinese in both languages
        if (!about.empty()) {
            ::AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Chosen before any text is set, since each Text call below adds this offset.
    m_nLangOffset = ::GetSystemDefaultLangID() == kLangChinesePrc ? kChineseOffset : kEnglishOffset;
    m_lblPort.SetWindowText(Text(IDS_PORT_LABEL));
    m_lblProgress.SetWindowText(Text(IDS_PROGRESS_LABEL));
    m_btnRefresh.SetWindowText(Text(IDS_REFRESH));
    m_chkVerify.SetWindowText(Text(IDS_VERIFY));
    m_btnDownload.SetWindowText(Text(IDS_DOWNLOAD));
    m_btnClear.SetWindowText(Text(IDS_CLEAR));
    m_btnClose.SetWindowText(Text(IDS_CLOSE));
    SetWindowText(Text(IDS_TITLE));

    // Attaching stores m_hWnd as the pool's notify window, so it must run after the window exists
    // and before a job can start.
    AttachToPool();
    RefillPorts();

    m_btnDownload.EnableWindow(TRUE);
    // Close stays disabled unless a job runs; the starter threads enable it and ShowResult
    // disables it again.
    m_btnClose.EnableWindow(FALSE);

    // The image is checked after the texts are set, so the warning has the dialog's language and
    // caption.
    if (!CheckImageIntegrity()) {
        DialogMessageBox(IDS_FILE_DAMAGED, MB_ICONINFORMATION | MB_OK);
        EndDialog(IDOK);
        return FALSE;
    }
    return TRUE;
}

LRESULT NERIO_DLG_CLASS::OnSysCommand(WPARAM wParam, LPARAM) {
    // Windows uses the low four bits of a system command code, so they are masked off before the
    // comparison; every other command gets the default handling.
    if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
        return 0;
    }
    return Default();
}

LRESULT NERIO_DLG_CLASS::OnPaint(WPARAM, LPARAM) {
    // Only the minimised window is painted here, with the icon centred in the client area: a
    // client 100 pixels wide and a 32-pixel icon give x = (100 - 32 + 1) / 2 = 34.
    if (!IsIconic()) return Default();
    PAINTSTRUCT ps;
    CDC dc;
    dc.Attach(::BeginPaint(m_hWnd, &ps));
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    int cxIcon = ::GetSystemMetrics(SM_CXICON);
    int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    int x = (rect.right - rect.left - cxIcon + 1) / 2;
    int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    // Detached before EndPaint so the CDC does not delete a device context that BeginPaint handed
    // out.
    dc.Detach();
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT NERIO_DLG_CLASS::OnQueryDragIcon(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(m_hIcon);
}

LRESULT NERIO_DLG_CLASS::OnBnClickedClose(WPARAM, LPARAM) {
    // Goes through WM_CLOSE so the button gets the same confirmation as the title bar's close box.
    SendMessage(WM_CLOSE);
    return 0;
}

LRESULT NERIO_DLG_CLASS::OnClose(WPARAM, LPARAM) {
    CSerialCommandPool* pool = &m_line.Pool();
    // Confirmation is asked only while a download runs; any answer but Yes leaves the dialog open
    // and the job running.
    if (pool->m_bDownloading) {
        if (DialogMessageBox(IDS_CONFIRM_STOP, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return 0;
    }
    // From here on the worker may still deliver a message while the pool stops: drop it.
    m_bClosing = true;
    ReleaseBitmaps();
    // The pool is stopped before Default() ends the dialog, and the m_bClosing set above keeps the
    // destructor from stopping it a second time.
    pool->Stop(TRUE);
    return Default();
}

LRESULT NERIO_DLG_CLASS::OnBnClickedRefresh(WPARAM, LPARAM) {
    RefillPorts();
    return 0;
}

// ---- port list ----

void NERIO_DLG_CLASS::ReleaseBitmaps() {
    // The items keep no address of a bitmap that is gone.
    if (m_portPicker.IsWindow())
        for (int i = 0; i < m_portPicker.GetCount(); ++i) m_portPicker.SetItemData(i, 0);
    // Each bitmap was created with new in RefillPorts; its GDI object is deleted before the C++
    // object.
    for (CBitmap*& bitmap : m_portBitmaps) {
        bitmap->DeleteObject();
        delete bitmap;
        bitmap = nullptr;
    }
    m_portBitmaps.clear();
    // Names are cleared with the bitmaps so both vectors stay the same length and index-aligned.
    m_portNames.clear();
}

int NERIO_DLG_CLASS::ProbePort(const std::wstring& name) {
    if (name.empty()) return 0;
    // Gives 1 only when the serial layer opens the port with no failure; an empty name is never
    // probed.
    return serial::ProbeOpen(platform::ToUtf8(name)) == serial::OpenFailure::None ? 1 : 0;
}

void NERIO_DLG_CLASS::RefillPorts() {
    // The picker is emptied before the bitmaps its items point to are freed.
    m_portPicker.ResetContent();
    // The port of a running job belongs to the worker until the job ends.
    CSerialPort& port = m_line.Port();
    const bool jobHoldsPort = m_bJobActive && port.IsOpen();
    // With no job holding it, an open port is closed before the ports are probed below.
    if (!jobHoldsPort && port.IsOpen()) port.Close();
    ReleaseBitmaps();

    int available = 0;
    // Listed without a probe: the port of a running job is not opened a second time.
    serial::ListOptions options;
    options.probe = false;
    std::vector<serial::PortInfo> ports;
    std::string reason;
    serial::ListPorts(options, ports, reason);
    for (const serial::PortInfo& listed : ports) {
        const std::wstring name = platform::FromUtf8(listed.name);
        // The job's own port is open and cannot be probed, so it counts as available when its
        // number matches the selected one; every other port is probed.
        bool openable =
            (jobHoldsPort && PortNumberOf(name) == m_line.SelectedPort()) || ProbePort(name);
        CBitmap* bitmap = new CBitmap;
        bitmap->LoadBitmap(openable ? IDB_PORT_AVAILABLE : IDB_PORT_UNAVAILABLE);
        if (openable) ++available;
        m_portBitmaps.push_back(bitmap);
        m_portNames.push_back(name);
    }

    for (size_t i = 0; i < m_portNames.size(); ++i) {
        int item = m_portPicker.InsertString(m_portPicker.GetCount(), m_portNames[i].c_str());
        // An item whose insertion fails is skipped, but its bitmap stays in m_portBitmaps and is
        // freed with the rest.
        if (item == CB_ERR || item == CB_ERRSPACE) continue;
        // The item data holds the bitmap's address for the picker to draw; ReleaseBitmaps zeroes
        // it before the bitmap is deleted.
        m_portPicker.SetItemData(item, reinterpret_cast<DWORD_PTR>(m_portBitmaps[i]));
        BITMAP info = {};
        m_portBitmaps[i]->GetBitmap(&info);
        m_portPicker.InsertBitmap(info.bmWidth, info.bmHeight);
    }

    // The first listed port is selected whenever at least one port is available, whether or not
    // the first is; with none, only a warning is shown.
    if (available > 0)
        m_portPicker.SetCurSel(0);
    else
        DialogMessageBox(IDS_NO_PORT_AVAILABLE, MB_ICONEXCLAMATION);
}

int NERIO_DLG_CLASS::SelectPort() {
    // Returns 0 with a warning when nothing is picked; otherwise the picked name's number becomes
    // the line's selected port and the result of USB_OpenSP on the line is returned, which the
    // starter threads treat as failure when 0.
    int selected = m_portPicker.GetCurSel();
    if (selected == CB_ERR) {
        DialogMessageBox(IDS_SELECT_PORT, MB_ICONEXCLAMATION);
        return 0;
    }
    std::wstring text;
    m_portPicker.GetLBText(selected, text);
    m_line.SelectPort(PortNumberOf(text));
    return USB_OpenSP(m_line);
}

// ---- jobs ----

void NERIO_DLG_CLASS::AttachToPool() {
    // The pool is started only on the first attach; later calls just point it at the current
    // window again.
    if (m_pPool == nullptr) {
        m_pPool = &m_line.Pool();
        m_pPool->Start();
    }
    m_pPool->m_hNotifyWnd = m_hWnd;
}

void NERIO_DLG_CLASS::StartJob(LPTHREAD_START_ROUTINE routine) {
    // One click, one job: a click before the starter thread has disabled the buttons is ignored.
    if (m_bJobActive.exchange(true)) return;
    // The thread gets the dialog itself as its argument and runs detached once its handle is
    // closed below.
    HANDLE thread = ::CreateThread(nullptr, 0, routine, this, 0, nullptr);
    if (thread == nullptr) {
        DebugLog(L"CreateThread failed (error %u)\n", ::GetLastError());
        // Cleared again so the next click can start a job.
        m_bJobActive = false;
        return;
    }
    ::CloseHandle(thread);
}

LRESULT NERIO_DLG_CLASS::OnBnClickedDownload(WPARAM, LPARAM) {
    StartJob(ThreadDown);
    return 0;
}

LRESULT NERIO_DLG_CLASS::OnBnClickedClear(WPARAM, LPARAM) {
    StartJob(ThreadClear);
    return 0;
}

DWORD WINAPI NERIO_DLG_CLASS::ThreadDown(LPVOID param) {
    const tagProfileTraits& profile = ActiveProfile();
    if (profile.tracesThreadDown) DebugPrint(L"[DOWNLOAD] ThreadDown initport");
    auto* dlg = static_cast<NERIO_DLG_CLASS*>(param);
    // A thread started for a window that no longer exists does nothing.
    if (dlg == nullptr || !dlg->IsWindow()) return 0;
    if (!dlg->SelectPort()) {
        // Each early return clears m_bJobActive itself, since no command was queued and ShowResult
        // will not clear it.
        dlg->m_bJobActive = false;
        return 0;
    }

    CPackageReader reader;
    std::unique_ptr<uint8_t[]> body = reader.read(profile);
    if (body == nullptr) {
        // A package that does not fit its image is refused before anything reaches a PLC.
        if (reader.status == PackageStatus::Damaged)
            dlg->DialogMessageBox(IDS_FILE_DAMAGED, MB_ICONINFORMATION | MB_OK);
        dlg->m_bJobActive = false;
        return 0;
    }
    if (profile.tracesThreadDown) DebugPrint(L"[DOWNLOAD] pmw size: %d", reader.pmwsize);

    // The verify box is read once here, so changing it later has no effect on this job.
    BOOL verify = dlg->m_chkVerify.SendMessage(BM_GETCHECK) == BST_CHECKED;
    dlg->m_btnDownload.SetWindowText(dlg->Text(IDS_CONNECTING));
    dlg->m_btnDownload.EnableWindow(FALSE);
    dlg->m_btnClear.EnableWindow(FALSE);
    dlg->m_btnClose.EnableWindow(TRUE);

    // The body is unscrambled in place over pmwsize bytes before any field of it is read.
    Unscramble(body.get(), reader.pmwsize);
    // The byte at kBodyParamOffset selects the size class, which the profile turns into the
    // program length.
    uint32_t programLength = ProgramLengthForSizeClass(profile, body[kBodyParamOffset]);
    tagModelProfile model = profile.model;
    if (profile.showsDownloadingText) dlg->m_btnDownload.SetWindowText(dlg->Text(IDS_DOWNLOADING));
    dlg->m_btnDownload.EnableWindow(FALSE);

    // Program and parameters are passed as pointers into the same body, each with programLength;
    // the result then comes back through WM_SERIAL_POOL, where ShowResult ends the job.
    dlg->m_line.Pool().AddDownloadCommand(dlg->m_hWnd, model, body.get() + kBodyProgramOffset,
                                          programLength, body.get() + kBodyParamOffset,
                                          programLength, verify);
    return 1;
}

DWORD WINAPI NERIO_DLG_CLASS::ThreadClear(LPVOID param) {
    auto* dlg = static_cast<NERIO_DLG_CLASS*>(param);
    if (dlg == nullptr || !dlg->IsWindow()) return 0;
    if (!dlg->SelectPort()) {
        dlg->m_bJobActive = false;
        return 0;
    }
    // Clear needs no package, so the buttons change as soon as the port is open.
    dlg->m_btnDownload.EnableWindow(FALSE);
    dlg->m_btnClear.EnableWindow(FALSE);
    dlg->m_btnClear.SetWindowText(dlg->Text(IDS_CLEARING));
    dlg->m_btnClose.EnableWindow(TRUE);
    dlg->m_line.Pool().AddClearMemoryCommand();
    return 1;
}

LRESULT NERIO_DLG_CLASS::OnMsgSerialPool(WPARAM wParam, LPARAM lParam) {
    if (m_bClosing) return 0;
    // wParam carries the finished command and lParam its result code.
    auto* command = reinterpret_cast<CSerialCommandBase*>(wParam);
    // Before the command is used, its state must be 0 or 1, its notify window must still exist and
    // it must report a runtime class; anything else is only logged.
    bool valid = command != nullptr && (command->m_nState == 0 || command->m_nState == 1) &&
                 command->m_hNotifyWnd != nullptr &&
                 ::IsWindow(static_cast<HWND>(command->m_hNotifyWnd)) &&
                 command->GetRuntimeClass() != nullptr;
    if (!valid) {
        DebugLog(L"CMainFrame::OnMsgSerialPool failed : IsValid %08x",
                 static_cast<unsigned>(wParam));
        return 0;
    }
    // An exception while showing the result is logged and swallowed so it never leaves the message
    // handler; the message still returns 1.
    try {
        ShowResult(command, static_cast<int>(lParam));
    } catch (...) {
        DebugLog(L"OnMsgSerialPool: showing the result failed\n");
    }
    return 1;
}

void NERIO_DLG_CLASS::ShowResult(CObject* command, int result) {
    std::wstring codeText;
    // A code outside the text range leaves codeText empty, so a failed download then shows only
    // the general failure text.
    if (result >= kFirstResultText && result <= kLastResultText)
        codeText = Text(IDS_RESULT_BASE + static_cast<UINT>(result));
    // Both kinds of job restore the buttons and clear m_bJobActive, which lets RefillPorts close
    // the port again and lets the next click start a job; a command of any other class changes
    // nothing.
    if (command->IsKindOf(RUNTIME_CLASS(CSerialCommandDownload))) {
        m_btnDownload.SetWindowText(Text(IDS_DOWNLOAD_AGAIN));
        m_btnDownload.EnableWindow(TRUE);
        m_btnClear.EnableWindow(TRUE);
        m_btnClose.EnableWindow(FALSE);
        m_bJobActive = false;
        // CMD_RESULT_OK shows the success text; any other code shows the failure text followed by
        // that code's text.
        AfxMessageBox(result == CMD_RESULT_OK ? Text(IDS_DOWNLOAD_DONE)
                                              : Text(IDS_DOWNLOAD_FAILED) + codeText);
    } else if (command->IsKindOf(RUNTIME_CLASS(CSerialCommandClearMemory))) {
        m_btnDownload.EnableWindow(TRUE);
        m_btnClear.EnableWindow(TRUE);
        m_btnClear.SetWindowText(Text(IDS_CLEAR_AGAIN));
        m_btnClose.EnableWindow(FALSE);
        m_bJobActive = false;
        // Clear shows the code's text alone, whatever the result.
        AfxMessageBox(codeText);
    }
}

LRESULT NERIO_DLG_CLASS::OnDownloadParams(WPARAM, LPARAM) {
    if (m_bClosing) return 0;
    m_status.SetWindowText(Text(IDS_DOWNLOADING_PARAMS));
    return 1;
}

LRESULT NERIO_DLG_CLASS::OnProgressRange(WPARAM wParam, LPARAM lParam) {
    if (m_bClosing) return 0;
    // wParam and lParam are the bar's lower and upper bounds; the position restarts at 0 for each
    // new range.
    m_progress.SetRange32(static_cast<int>(wParam), static_cast<int>(lParam));
    m_progress.SetPos(0);
    return 1;
}

LRESULT NERIO_DLG_CLASS::ShowProgress(WPARAM done, LPARAM total, UINT formatId) {
    if (m_bClosing) return 0;
    // The bar takes the raw count; only the status text uses a percentage.
    if (m_progress.IsWindow()) m_progress.SetPos(static_cast<int>(done));
    if (!m_status.IsWindow()) return 0;
    // Percentages in unsigned 32-bit arithmetic, truncated; a total of 0 shows 0%.
    uint32_t d = static_cast<uint32_t>(done);
    uint32_t t = static_cast<uint32_t>(total);
    // For example 150 done of 600 gives 15000 / 600 = 25; the product d * 100 wraps once d exceeds
    // 42,949,672.
    uint32_t percent = t == 0 ? 0 : d * 100u / t;
    wchar_t text[kStatusChars];
    // The format text of formatId receives the percentage as its only argument.
    std::swprintf(text, kStatusChars, Text(formatId).c_str(), percent);
    m_status.SetWindowText(text);
    return 1;
}

LRESULT NERIO_DLG_CLASS::OnDownloadProgress(WPARAM wParam, LPARAM lParam) {
    // Download and verify progress share ShowProgress and differ only in the status format.
    return ShowProgress(wParam, lParam, IDS_DOWNLOAD_PROGRESS);
}

LRESULT NERIO_DLG_CLASS::OnVerifyProgress(WPARAM wParam, LPARAM lParam) {
    return ShowProgress(wParam, lParam, IDS_VERIFY_PROGRESS);
}
