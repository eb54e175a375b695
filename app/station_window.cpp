/*
 * Runs the station window. It checks the downloader's image and sealed package, reads the program
 * and parameter block out of the package, and merges the saved settings into the command-line
 * options. It then builds a top band and eight slot rows, each with its own CStationSlot and a
 * hidden message-only window that the slot's serial pool reports to. Slots signal a change through
 * a callback that posts WM_STATION_SLOT at most once until Show redraws that slot, so a busy
 * worker cannot flood the queue. Start copies the controls into the options, saves them, opens the
 * log and the optional serial list, and starts each slot that has a picked port. Stop and close
 * run every slot's Stop on threads of their own and come back as WM_STATION_STOPPED; m_running,
 * m_stopping and m_closeAfterStop decide which controls are live and what a close does.
 */
#include "app/station_window.h"

#include <commctrl.h>

#include <atomic>
#include <cwchar>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/winui/winui.h"
#include "commands/messages.h"
#include "commands/station_slot.h"
#include "package/package.h"
#include "platform/platform.h"
#include "res/catalogue.h"
#include "res/resource.h"
#include "res/string_ids.h"
#include "serial/port_list.h"

namespace {

// GetSystemDefaultLangID of a Chinese (PRC) system; every other language gets English.
constexpr LANGID kLangChinesePrc = 0x0804;

// Control ids: Start and Stop, Verify as in the dialog; the slots' controls by tens.
constexpr int kIdStart = 1003;
constexpr int kIdStop = 1004;
constexpr int kIdVerify = 1007;
constexpr int kIdFamily = 1010;
constexpr int kIdProgram = 1011;
constexpr int kIdPackageCrc = 1012;
constexpr int kIdOperatorLabel = 1013;
constexpr int kIdOperator = 1014;
constexpr int kIdLogLabel = 1015;
constexpr int kIdLog = 1016;
constexpr int kIdLeftStopped = 1017;
constexpr int kIdSlotBase = 1100;  // slot i: kIdSlotBase + 10 i + the part below
// These are the parts of a slot's id block: slot 2's progress bar, for example, is 1100 + 2 × 10 +
// 2 = 1122, and the stride of 10 leaves room for all five parts.
constexpr int kSlotCombo = 0, kSlotState = 1, kSlotProgress = 2, kSlotCounts = 3, kSlotLast = 4;
constexpr int kIdSlotStride = 10;

// A slot's state changed (wParam: the slot); every slot has stopped (after a Stop or a close).
constexpr UINT WM_STATION_SLOT = WM_APP + 1;
constexpr UINT WM_STATION_STOPPED = WM_APP + 2;

// Layout in pixels: eight slots fit a 1024 x 768 screen with the window's frame.
constexpr int kMargin = 10;
constexpr int kRow = 24;
// The top band's three rows start at y 10, 38 and 66, and the slots start below them at 112.
constexpr int kSlotTop = 112;
constexpr int kSlotHeight = 54;
constexpr int kClientWidth = 770;
// A combo box's height includes its dropped list, so the picker is created 240 pixels tall while
// its closed field stays one row.
constexpr int kComboDropHeight = 240;

// Create registers both classes: the main window's class and the class of the hidden per-slot
// windows.
constexpr wchar_t kWindowClass[] = L"NerioStation";
constexpr wchar_t kSlotWindowClass[] = L"NerioStationSlot";

constexpr size_t kTextChars = 512;

// Formats a catalogue string printf-style into a buffer of kTextChars wide characters; %s
// arguments must be wide strings, which is why callers pass the c_str() of a std::wstring.
std::wstring Format(const std::wstring& format, ...) {
    wchar_t text[kTextChars];
    va_list args;
    va_start(args, format);
    std::vswprintf(text, kTextChars, format.c_str(), args);
    va_end(args);
    return text;
}

// One slot row: its five controls, the hidden window its pool notifies, the slot itself and the
// port it was last started on. It holds a std::atomic and so cannot be moved, which is why m_slots
// keeps each row behind a unique_ptr.
struct SlotControls {
    HWND combo = nullptr, state = nullptr, progress = nullptr, counts = nullptr, last = nullptr;
    HWND notify = nullptr;  // the hidden window the slot's pool reports to
    std::unique_ptr<nerio::CStationSlot> slot;
    std::atomic<bool> posted{false};  // a change is on its way to the window
    std::string port;                 // the port it runs on
};

// Owns the whole station: the window and its controls, the eight slots, the package they all
// download, and the current run's log and serial list. Its methods run on the window's thread; the
// slot callbacks and the stop threads reach it only through the posted flag and posted messages.
class StationWindow {
  public:
    StationWindow(const tagProfileTraits& profile, StationOptions options)
        : m_profile(profile), m_options(std::move(options)) {
        // A PRC system gets the Chinese strings and every other system gets English. The offset is
        // added to each string id in Text and passed on to ResultText.
        m_offset = ::GetSystemDefaultLangID() == kLangChinesePrc ? kChineseOffset : kEnglishOffset;
    }

    // Blocks until the window is destroyed. Returns 1 when the image or package fails or the
    // window cannot be made, and 0 once the message loop ends.
    int Run() {
        // Refused as the dialog refuses to download: nothing starts.
        if (!CheckImageIntegrity() || !ReadPackage()) {
            ::MessageBoxW(nullptr, Text(IDS_FILE_DAMAGED).c_str(), Text(IDS_CAPTION).c_str(),
                          MB_ICONINFORMATION | MB_OK);
            return 1;
        }
        // Saved settings only fill what the command line left empty, so a port or /log given there
        // wins. With neither, the log goes to the default path.
        const std::wstring deliverable = platform::FromUtf8(m_profile.identity.deliverable);
        LoadStationSettings(deliverable.c_str(), m_options);
        if (m_options.logPath.empty())
            m_options.logPath = DefaultStationLogPath(deliverable.c_str());
        if (!Create()) return 1;
        // /start starts with the values the controls were just filled from, as if Start were
        // pressed at once.
        if (m_options.start) Start();
        MSG msg;
        // GetMessageW returns 0 on WM_QUIT and -1 on error, so the > 0 test ends the loop on both.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // IsDialogMessageW gives the window dialog keyboard handling: Tab moves through the
            // WS_TABSTOP controls and Escape arrives as IDCANCEL, which Handle swallows.
            if (::IsDialogMessageW(m_wnd, &msg)) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        return 0;
    }

  private:
    // Callers pass the unshifted id; it is shifted by the language offset chosen in the
    // constructor before loading.
    std::wstring Text(UINT id) const {
        return LoadResourceString(id + static_cast<UINT>(m_offset));
    }

    // Builds m_package and m_summary from the running executable. SummarisePackage checks it and
    // gives the top band's numbers; the body is then read, unscrambled in place over
    // reader.pmwsize bytes, and split into the program BodyProgram locates and the
    // kParamBlockBytes-byte block at kBodyParamOffset. Any failing step returns false before
    // m_summary is set.
    bool ReadPackage() {
        PackageSummary summary;
        wchar_t path[MAX_PATH] = {0};
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (!SummarisePackage(path, m_profile, summary)) return false;
        CPackageReader reader;
        std::unique_ptr<uint8_t[]> body = reader.read(m_profile);
        if (body == nullptr) return false;
        Unscramble(body.get(), reader.pmwsize);
        const uint8_t* program = nullptr;
        uint32_t length = 0;
        if (!BodyProgram(m_profile, body.get(), reader.pmwsize, program, length)) return false;
        m_package.program.assign(program, program + length);
        m_package.params.assign(body.get() + kBodyParamOffset,
                                body.get() + kBodyParamOffset + kParamBlockBytes);
        // The image is named by its file name only, and both checksums are kept as UTF-8 text in
        // the 0x1A2B form the top band shows.
        m_package.image = platform::ToUtf8(FileNameOf(path));
        m_package.packageCrc = platform::ToUtf8(CrcDisplayText(summary.packageCrc));
        m_package.programCrc = platform::ToUtf8(CrcDisplayText(summary.programCrc));
        m_summary = summary;
        return true;
    }

    static constexpr uint32_t kParamBlockBytes = 92;

    // Creates a visible child of the main window. The id travels in the HMENU argument, as child
    // windows take it, and every control gets the stock GUI font instead of the system font.
    HWND Add(const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h,
             int id, DWORD exStyle = 0) {
        HWND c = ::CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y,
                                   w, h, m_wnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        return c;
    }

    // Registers both classes, creates the main window, then builds the controls from top to
    // bottom. Returns false only when the main window cannot be created.
    bool Create() {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &StationWindow::Proc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
        wc.lpszClassName = kWindowClass;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        ::RegisterClassExW(&wc);
        WNDCLASSEXW sc = {};
        sc.cbSize = sizeof(sc);
        sc.lpfnWndProc = &StationWindow::SlotProc;
        sc.hInstance = instance;
        sc.lpszClassName = kSlotWindowClass;
        ::RegisterClassExW(&sc);

        const int slots = static_cast<int>(kStationMaxPorts);
        // The client area is sized for all eight slots whether or not ports were given: 112 + 8 ×
        // 54 + 2 × 24 + 10 = 602 pixels high and 770 wide. AdjustWindowRectEx then adds the
        // caption and frame.
        RECT r = {0, 0, kClientWidth, kSlotTop + slots * kSlotHeight + 2 * kRow + kMargin};
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        ::AdjustWindowRectEx(&r, style, FALSE, WS_EX_APPWINDOW);
        const std::wstring deliverable = platform::FromUtf8(m_profile.identity.deliverable);
        m_font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        // this goes in as the create parameter. Proc stores it and sets m_wnd at WM_NCCREATE, so
        // messages sent during creation already reach Handle.
        m_wnd = ::CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kWindowClass,
                                  Format(Text(IDS_STATION_TITLE), deliverable.c_str()).c_str(),
                                  style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                                  r.bottom - r.top, nullptr, nullptr, instance, this);
        if (m_wnd == nullptr) return false;

        // The top band: what the package carries.
        int y = kMargin;
        // Row one, at y 10: the family, the program's bytes with its CRC, and the package CRC,
        // each filled into a catalogue format string.
        Add(L"STATIC", Format(Text(IDS_STATION_FAMILY), m_summary.family.c_str()), SS_LEFT, kMargin,
            y, 150, kRow - 6, kIdFamily);
        Add(L"STATIC",
            Format(Text(IDS_STATION_PROGRAM), m_summary.programBytes,
                   CrcDisplayText(m_summary.programCrc).c_str()),
            SS_LEFT, 170, y, 300, kRow - 6, kIdProgram);
        Add(L"STATIC",
            Format(Text(IDS_STATION_PACKAGE_CRC), CrcDisplayText(m_summary.packageCrc).c_str()),
            SS_LEFT, 480, y, 280, kRow - 6, kIdPackageCrc);
        y += kRow + 4;
        // Row two, at y 38: the Verify tick, set from the options, and the operator's name.
        m_verify = Add(L"BUTTON", Text(IDS_STATION_VERIFY), BS_AUTOCHECKBOX | WS_TABSTOP, kMargin,
                       y, 220, kRow - 4, kIdVerify);
        ::SendMessageW(m_verify, BM_SETCHECK, m_options.verify ? BST_CHECKED : BST_UNCHECKED, 0);
        Add(L"STATIC", Text(IDS_STATION_OPERATOR), SS_LEFT, 240, y + 3, 90, kRow - 6,
            kIdOperatorLabel);
        m_operator = Add(L"EDIT", m_options.operatorName, ES_AUTOHSCROLL | WS_TABSTOP, 330, y, 200,
                         kRow - 2, kIdOperator, WS_EX_CLIENTEDGE);
        y += kRow + 4;
        // Row three, at y 66: the log path and the Start and Stop buttons; Stop stays disabled
        // until a run begins.
        Add(L"STATIC", Text(IDS_STATION_LOG), SS_LEFT, kMargin, y + 3, 90, kRow - 6, kIdLogLabel);
        m_log = Add(L"EDIT", m_options.logPath, ES_AUTOHSCROLL | WS_TABSTOP, 100, y, 430, kRow - 2,
                    kIdLog, WS_EX_CLIENTEDGE);
        m_start = Add(L"BUTTON", Text(IDS_STATION_START), BS_PUSHBUTTON | WS_TABSTOP, 550, y - 2,
                      100, kRow + 2, kIdStart);
        m_stop = Add(L"BUTTON", Text(IDS_STATION_STOP), BS_PUSHBUTTON | WS_TABSTOP, 660, y - 2, 100,
                     kRow + 2, kIdStop);
        ::EnableWindow(m_stop, FALSE);

        // The ports are listed once, without probing them, and the same list fills every picker;
        // the listing's result and reason are not looked at.
        std::vector<serial::PortInfo> ports;
        serial::ListOptions listing;
        listing.probe = false;
        std::string reason;
        serial::ListPorts(listing, ports, reason);
        for (size_t i = 0; i < kStationMaxPorts; ++i) {
            auto s = std::make_unique<SlotControls>();
            const int top = kSlotTop + static_cast<int>(i) * kSlotHeight;
            const int id = kIdSlotBase + static_cast<int>(i) * kIdSlotStride;
            s->combo = Add(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kMargin,
                           top, 200, kComboDropHeight, id + kSlotCombo);
            // First row: the port and the state, which has the width of the row for a FAIL's
            // reason; second row: the progress, the last verdict and the counts.
            s->state = Add(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 220, top + 3,
                           kClientWidth - 220 - kMargin, kRow - 6, id + kSlotState);
            s->progress = Add(PROGRESS_CLASSW, L"", WS_BORDER, kMargin, top + kRow + 2, 200,
                              kRow - 8, id + kSlotProgress);
            s->last = Add(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 220, top + kRow, 420, kRow - 6,
                          id + kSlotLast);
            s->counts = Add(L"STATIC", L"", SS_LEFT, 650, top + kRow, kClientWidth - 650 - kMargin,
                            kRow - 6, id + kSlotCounts);
            // Slot i asks for the options' i-th port, so /station COM5 COM6 fills slots 0 and 1
            // and leaves the rest blank.
            FillPorts(*s, ports, i < m_options.ports.size() ? m_options.ports[i] : L"");
            const size_t index = i;
            // The callback may run on a slot's worker thread. It posts only if no post is pending,
            // and Show clears the flag before reading the view, so a change that lands after that
            // read raises a new post instead of being lost.
            s->slot = std::make_unique<nerio::CStationSlot>(m_profile, m_package, [this, index] {
                SlotControls& c = *m_slots[index];
                if (!c.posted.exchange(true))
                    ::PostMessageW(m_wnd, WM_STATION_SLOT, static_cast<WPARAM>(index), 0);
            });
            // A message-only window carries the slot pointer as its create parameter, and SlotProc
            // hands it the pool's messages on the window's thread.
            s->notify = ::CreateWindowExW(0, kSlotWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          nullptr, instance, s->slot.get());
            s->slot->SetNotifyWindow(s->notify);
            m_slots.push_back(std::move(s));
            Show(i);
        }
        // One line under the slots, filled by OnStopped with the ports whose PLC was left stopped.
        m_leftStopped = Add(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kMargin,
                            kSlotTop + static_cast<int>(kStationMaxPorts) * kSlotHeight + 4,
                            kClientWidth - 2 * kMargin, kRow - 6, kIdLeftStopped);
        ::ShowWindow(m_wnd, SW_SHOW);
        ::UpdateWindow(m_wnd);
        return true;
    }

    // The slot's picker: nothing first, then every listed port by its friendly name.
    void FillPorts(SlotControls& s, const std::vector<serial::PortInfo>& ports,
                   const std::wstring& wanted) {
        ::SendMessageW(s.combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L""));
        int selected = 0;
        bool found = wanted.empty();
        // Each listed port gets an item whose data is its index in m_portNames. That list is
        // shared by all pickers, so eight pickers over three ports add 24 names. The item's text
        // is the name, or the description alone when it already contains the name, or both joined:
        // COM5 with "USB Serial" shows "COM5 - USB Serial".
        for (const serial::PortInfo& p : ports) {
            const std::wstring name = platform::FromUtf8(p.name);
            std::wstring shown = name;
            if (!p.description.empty() && p.description.find(p.name) == std::string::npos) {
                shown += L" - " + platform::FromUtf8(p.description);
            } else if (!p.description.empty()) {
                shown = platform::FromUtf8(p.description);
            }
            const auto item =
                ::SendMessageW(s.combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
            m_portNames.push_back(name);
            ::SendMessageW(s.combo, CB_SETITEMDATA, static_cast<WPARAM>(item),
                           static_cast<LPARAM>(m_portNames.size() - 1));
            // The wanted port matches regardless of case. An empty wanted port counts as found
            // from the start, which keeps the blank item selected.
            if (!found && _wcsicmp(name.c_str(), wanted.c_str()) == 0) {
                selected = static_cast<int>(item);
                found = true;
            }
        }
        if (!found) {
            // A port the command line names that the list does not show is tried all the same.
            const auto item =
                ::SendMessageW(s.combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wanted.c_str()));
            m_portNames.push_back(wanted);
            ::SendMessageW(s.combo, CB_SETITEMDATA, static_cast<WPARAM>(item),
                           static_cast<LPARAM>(m_portNames.size() - 1));
            selected = static_cast<int>(item);
        }
        ::SendMessageW(s.combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    }

    // Returns empty for the blank first item (index 0), for no selection (CB_ERR, which is
    // negative) and for item data outside m_portNames.
    std::wstring PickedPort(const SlotControls& s) const {
        const auto sel = ::SendMessageW(s.combo, CB_GETCURSEL, 0, 0);
        if (sel <= 0) return std::wstring();
        const auto data = ::SendMessageW(s.combo, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
        if (data < 0 || static_cast<size_t>(data) >= m_portNames.size()) return std::wstring();
        return m_portNames[static_cast<size_t>(data)];
    }

    // GetWindowTextLengthW leaves out the terminator, so the buffer gets one more character for
    // GetWindowTextW to write and is then cut back to n.
    static std::wstring WindowString(HWND wnd) {
        const int n = ::GetWindowTextLengthW(wnd);
        std::wstring text(static_cast<size_t>(n) + 1, L'\0');
        ::GetWindowTextW(wnd, text.data(), n + 1);
        text.resize(static_cast<size_t>(n));
        return text;
    }

    // Does nothing while running. Reads the controls into the options and saves them first, so the
    // settings are kept even when the log or serial list then fails. Either failure shows a
    // message and returns with nothing started and the controls still idle.
    void Start() {
        if (m_running) return;
        m_options.verify = ::SendMessageW(m_verify, BM_GETCHECK, 0, 0) == BST_CHECKED;
        m_options.operatorName = WindowString(m_operator);
        m_options.logPath = WindowString(m_log);
        m_options.ports.clear();
        for (auto& s : m_slots) m_options.ports.push_back(PickedPort(*s));
        const std::wstring deliverable = platform::FromUtf8(m_profile.identity.deliverable);
        SaveStationSettings(deliverable.c_str(), m_options);

        m_logFile = std::make_unique<nerio::JobLogFile>();
        std::string reason;
        // An empty log path leaves m_logFile unopened; otherwise the log's folders are created
        // before it is opened.
        if (!m_options.logPath.empty()) {
            CreateFolders(ParentFolder(m_options.logPath));
            if (!m_logFile->Open(platform::ToUtf8(m_options.logPath), reason)) {
                MessageBox(Format(Text(IDS_STATION_LOG_FAILED), m_options.logPath.c_str(),
                                  platform::FromUtf8(reason).c_str()));
                return;
            }
        }
        // Drops any serial list from an earlier run. A new list is loaded only when /serials gave
        // a path, and the log path is passed to it as well.
        m_serials.reset();
        if (!m_options.serialsPath.empty()) {
            m_serials = std::make_unique<nerio::SerialList>();
            if (!m_serials->Load(platform::ToUtf8(m_options.serialsPath),
                                 platform::ToUtf8(m_options.logPath), reason)) {
                MessageBox(m_options.serialsPath + L"\n" + platform::FromUtf8(reason));
                m_serials.reset();
                return;
            }
        }
        // All slots share one StationRun: the host name as the station, the operator, the verify
        // tick, and pointers to the log and serial list, which this object keeps owning.
        nerio::StationRun run;
        run.station = platform::HostName();
        run.operatorName = platform::ToUtf8(m_options.operatorName);
        run.verify = m_options.verify;
        run.log = m_logFile.get();
        run.serials = m_serials.get();
        ::SetWindowTextW(m_leftStopped, L"");
        // Slots with a blank picker are skipped; the others remember their port for OnStopped's
        // message.
        for (size_t i = 0; i < m_slots.size(); ++i) {
            SlotControls& s = *m_slots[i];
            const std::wstring port = PickedPort(s);
            if (port.empty()) continue;
            s.port = platform::ToUtf8(port);
            s.slot->Start(s.port, run);
        }
        // The run counts as started even when every picker was blank.
        m_running = true;
        Controls();
    }

    // Every slot is stopped on a thread of its own, so that a slot waiting out a silent PLC
    // holds up no other; the window keeps handling the workers' messages meanwhile.
    void StopAll(bool thenClose) {
        // A close asked for during a stop is remembered. A second Stop or close while stopping
        // starts nothing new.
        m_closeAfterStop = m_closeAfterStop || thenClose;
        if (m_stopping) return;
        m_stopping = true;
        // Disables Stop and redraws every slot, so the running slots show the stopping text at
        // once.
        Controls();
        for (size_t i = 0; i < m_slots.size(); ++i) Show(i);
        // Every slot gets a Stop, started or not. The thread captures the slot pointers and the
        // window handle rather than this.
        std::vector<nerio::CStationSlot*> slots;
        for (auto& s : m_slots) slots.push_back(s->slot.get());
        HWND wnd = m_wnd;
        // Detached: the window thread never waits on it and learns of the end only from
        // WM_STATION_STOPPED, posted once every Stop has returned.
        std::thread([slots, wnd] {
            std::vector<std::thread> stops;
            for (nerio::CStationSlot* slot : slots) stops.emplace_back([slot] { slot->Stop(); });
            for (std::thread& t : stops) t.join();
            ::PostMessageW(wnd, WM_STATION_STOPPED, 0, 0);
        }).detach();
    }

    // Runs on the window thread after every slot's Stop has returned. Ports whose slot reports
    // leftInStop are listed with commas, as in COM5, COM7; with none, the line is cleared. A close
    // asked for meanwhile destroys the window last.
    void OnStopped() {
        m_stopping = false;
        m_running = false;
        std::wstring left;
        for (auto& s : m_slots) {
            const nerio::SlotView v = s->slot->View();
            if (v.leftInStop) left += (left.empty() ? L"" : L", ") + platform::FromUtf8(s->port);
        }
        ::SetWindowTextW(
            m_leftStopped,
            left.empty() ? L"" : Format(Text(IDS_STATION_LEFT_STOPPED), left.c_str()).c_str());
        for (size_t i = 0; i < m_slots.size(); ++i) Show(i);
        Controls();
        if (m_closeAfterStop) ::DestroyWindow(m_wnd);
    }

    // Idle means neither running nor stopping. When idle, Start and the options are live; while
    // running, only Stop is; while stopping, nothing is, so the options cannot change under a run.
    void Controls() {
        const BOOL idle = !m_running && !m_stopping;
        ::EnableWindow(m_start, idle);
        ::EnableWindow(m_stop, m_running && !m_stopping);
        ::EnableWindow(m_verify, idle);
        ::EnableWindow(m_operator, idle);
        ::EnableWindow(m_log, idle);
        for (auto& s : m_slots) ::EnableWindow(s->combo, idle);
    }

    // Connecting, writing and verifying count as mid-job. A slot that is waiting, without a device
    // or showing a verdict does not, and then closing asks nothing.
    bool AnyInJob() const {
        for (const auto& s : m_slots) {
            const nerio::SlotState st = s->slot->View().state;
            if (st == nerio::SlotState::Connecting || st == nerio::SlotState::Writing ||
                st == nerio::SlotState::Verifying)
                return true;
        }
        return false;
    }

    // A close during a stop only marks the window to close when OnStopped runs. Otherwise a slot
    // that is mid-job needs a Yes first; an idle window is destroyed at once, and a running one is
    // stopped first and then closed.
    void OnClose() {
        if (m_stopping) {
            m_closeAfterStop = true;
            return;
        }
        if (AnyInJob() &&
            ::MessageBoxW(m_wnd, Text(IDS_STATION_CONFIRM_CLOSE).c_str(), Text(IDS_CAPTION).c_str(),
                          MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
            return;
        }
        if (!m_running) {
            ::DestroyWindow(m_wnd);
            return;
        }
        StopAll(true);
    }

    // Shows an exclamation box owned by the window, with the catalogue caption.
    void MessageBox(const std::wstring& text) {
        ::MessageBoxW(m_wnd, text.c_str(), Text(IDS_CAPTION).c_str(), MB_ICONEXCLAMATION | MB_OK);
    }

    // A result of 0 reads as interrupted; any other code takes ResultText's words for this profile
    // in the window's language.
    std::wstring ResultWords(int result) const {
        return result == 0 ? Text(IDS_STATION_INTERRUPTED)
                           : ::ResultText(m_profile, result, m_offset);
    }

    // Empty until the slot has a verdict; a FAIL carries the result's words.
    std::wstring Verdict(const nerio::SlotView& v) const {
        if (!v.hasVerdict) return std::wstring();
        return v.lastPass ? Text(IDS_STATION_PASS)
                          : Format(Text(IDS_STATION_FAIL), ResultWords(v.lastResult).c_str());
    }

    // The slot's controls from its state.
    void Show(size_t i) {
        SlotControls& s = *m_slots[i];
        // Cleared before View is read, pairing with the callback's exchange.
        s.posted = false;
        const nerio::SlotView v = s.slot->View();
        std::wstring state;
        switch (v.state) {
            // Idle and NoDevice show the same text.
            case nerio::SlotState::Idle:
                state = Text(IDS_STATION_NO_DEVICE);
                break;
            case nerio::SlotState::NoDevice:
                state = Text(IDS_STATION_NO_DEVICE);
                break;
            case nerio::SlotState::Waiting:
                state = Text(IDS_STATION_WAITING);
                break;
            case nerio::SlotState::Connecting:
                // The PLC is being stopped and its model checked: as good as writing.
                state = Format(Text(IDS_STATION_WRITING), 0u);
                break;
            case nerio::SlotState::Writing:
                state = Format(Text(IDS_STATION_WRITING), v.percent);
                break;
            case nerio::SlotState::Verifying:
                state = Format(Text(IDS_STATION_VERIFYING), v.percent);
                break;
            case nerio::SlotState::Pass:
                state = Text(IDS_STATION_PASS);
                break;
            case nerio::SlotState::Fail:
                state = Format(Text(IDS_STATION_FAIL), ResultWords(v.result).c_str());
                break;
            case nerio::SlotState::Remove:
                // The verdict stays in sight until the unit is taken away.
                state = Verdict(v) + L"  " + Text(IDS_STATION_REMOVE);
                break;
            case nerio::SlotState::UsedUp:
                state = Text(IDS_STATION_NO_SERIAL);
                break;
        }
        // Stop was pressed: the slot ends what it is doing.
        if (m_stopping && v.running) state = Text(IDS_STATION_STOPPING);
        SetText(s.state, state);
        ::SendMessageW(s.progress, PBM_SETRANGE32, 0, 100);
        ::SendMessageW(s.progress, PBM_SETPOS, v.percent, 0);
        // The slot's pass and fail totals.
        SetText(s.counts, Format(Text(IDS_STATION_COUNTS), v.pass, v.fail));
        // The last-job line is written only once there is a verdict and otherwise keeps its text.
        // A pass at 14:03:07 that took 12.34 s, for example, shows 14:03:07 and 12.3.
        if (v.hasVerdict) {
            const std::time_t t = std::chrono::system_clock::to_time_t(v.lastTime);
            std::tm local{};
            long utcOffset = 0;
            platform::LocalTime(t, local, utcOffset);
            wchar_t when[16];
            std::wcsftime(when, 16, L"%H:%M:%S", &local);
            wchar_t seconds[16];
            std::swprintf(seconds, 16, L"%.1f", v.lastSeconds);
            const std::wstring verdict = v.lastPass ? Text(IDS_STATION_PASS)
                                                    : Text(IDS_STATION_FAIL_SHORT) + L" (" +
                                                          ResultWords(v.lastResult) + L")";
            SetText(s.last, Format(Text(IDS_STATION_LAST), verdict.c_str(), when, seconds));
        }
    }

    // Skips SetWindowTextW when the text is unchanged, so frequent progress posts repaint only
    // what changed.
    static void SetText(HWND wnd, const std::wstring& text) {
        if (WindowString(wnd) != text) ::SetWindowTextW(wnd, text.c_str());
    }

    // Start and Stop arrive as BN_CLICKED with their ids, and every WM_COMMAND is answered with 0.
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
        switch (msg) {
            case WM_COMMAND:
                if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kIdStart) Start();
                if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kIdStop) StopAll(false);
                if (LOWORD(wParam) == IDCANCEL) return 0;  // Escape does not close the station
                return 0;
            case WM_STATION_SLOT:
                // wParam is the slot index the callback posted; anything out of range is dropped.
                if (wParam < m_slots.size()) Show(wParam);
                return 0;
            case WM_STATION_STOPPED:
                OnStopped();
                return 0;
            case WM_CLOSE:
                OnClose();
                return 0;
            case WM_DESTROY:
                // The slots' hidden windows are destroyed with the main window, and
                // PostQuitMessage then ends Run's loop.
                for (auto& s : m_slots) ::DestroyWindow(s->notify);
                ::PostQuitMessage(0);
                return 0;
            default:
                return ::DefWindowProcW(m_wnd, msg, wParam, lParam);
        }
    }

    // WM_NCCREATE stores the StationWindow pointer from CreateWindowExW in GWLP_USERDATA and sets
    // m_wnd. Messages that arrive before it, with no pointer stored yet, go to DefWindowProcW.
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            static_cast<StationWindow*>(cs->lpCreateParams)->m_wnd = wnd;
        }
        auto* self = reinterpret_cast<StationWindow*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        if (self == nullptr) return ::DefWindowProcW(wnd, msg, wParam, lParam);
        return self->Handle(msg, wParam, lParam);
    }

    // The slot's pool reports here, on the window's thread, as the dialog's pool reports to
    // the dialog; the worker waits meanwhile.
    static LRESULT CALLBACK SlotProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* slot =
            reinterpret_cast<nerio::CStationSlot*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        // Only the pool's ids, WM_SERIAL_POOL through WM_VERIFY_PROGRESS inclusive, reach the
        // slot; every other message takes the default.
        if (slot != nullptr && msg >= WM_SERIAL_POOL && msg <= WM_VERIFY_PROGRESS)
            return slot->OnNotify(msg, wParam, lParam);
        return ::DefWindowProcW(wnd, msg, wParam, lParam);
    }

    // A reference: the profile passed to RunStationWindow must outlive the window.
    const tagProfileTraits& m_profile;
    StationOptions m_options;
    int m_offset = kEnglishOffset;
    // The one package every slot downloads, built by ReadPackage before any slot exists.
    nerio::StationPackage m_package;
    PackageSummary m_summary;
    HWND m_wnd = nullptr;
    HFONT m_font = nullptr;
    HWND m_verify = nullptr, m_operator = nullptr, m_log = nullptr, m_start = nullptr,
         m_stop = nullptr, m_leftStopped = nullptr;
    std::vector<std::unique_ptr<SlotControls>> m_slots;
    std::vector<std::wstring> m_portNames;  // the pickers' items' ports, by item data
    // Made anew by each Start; the run's StationRun points at it.
    std::unique_ptr<nerio::JobLogFile> m_logFile;
    std::unique_ptr<nerio::SerialList> m_serials;
    // m_running lasts from Start to OnStopped and m_stopping from StopAll to OnStopped;
    // m_closeAfterStop makes OnStopped destroy the window.
    bool m_running = false;
    bool m_stopping = false;
    bool m_closeAfterStop = false;
};

}  // namespace

// The window object lives in this frame until Run's message loop ends.
int RunStationWindow(const tagProfileTraits& profile, StationOptions options) {
    StationWindow window(profile, std::move(options));
    return window.Run();
}
