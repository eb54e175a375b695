// Drives a running downloader from a second process: finds its dialog and message boxes,
// reads captions, texts and states, ticks, clicks and answers. Steps come as arguments and
// run in order; each prints what it saw as UTF-8 lines. Exit 1 when a wait runs out.
//
//   wait-main MS            the main dialog (caption "[Nerio...") or station window appears
//   title                   "title: <caption>"
//   state                   "ctl <id> enabled=<0|1> text=<text>" for controls 1000..1009
//   text ID | enabled ID    one control
//   texts FROM TO           "ctl <id> enabled=<0|1> text=<text>" for the controls FROM..TO there
//   are ports                   "ports: count=<n> sel=<i>", then "port <i> <text> data=<bitmap>"
//   select I                selects item I of the port picker
//   rect ID                 "rect ID: left top right bottom", screen coordinates of a control
//   check ID 0|1            sets a check box
//   checked ID              "checked ID: <0|1>", the check box's state
//   click ID                posts BM_CLICK to a control of the main dialog
//   key ID VK               posts WM_KEYDOWN VK to a control of the main dialog
//   sys CMD                 posts WM_SYSCOMMAND CMD to the main dialog
//   sysmenu                 "sysmenu <i> <text>" for the last two items of the system menu
//   close                   posts WM_CLOSE to the main dialog
//   send MSG WPARAM LPARAM  sends a message to the main dialog: "send MSG: <answer>"
//   menu-last               opens the system menu from the keyboard, highlights its last item
//   menu-enter              chooses the highlighted item of the open menu
//   wait-box MS             a message box (or other dialog) besides the main one appears:
//                           "box caption: ...", "box text: ..."
//   answer ID               clicks button ID of the last box
//   no-box MS               fails if a box appears within MS
//   wait-text ID TEXT MS    the control's text contains TEXT (ASCII)
//   wait-enabled ID 0|1 MS  the control reaches that enabled state
//   wait-gone MS            the main dialog is gone
//   sleep MS
//   langid                  "langid: 0x...."
//   string EXE ID           "string ID: <text>", string resource ID of the program file EXE
//
// "serve" as the only argument takes the steps from standard input instead, one run a line
// (words separated by tabs, UTF-8), and ends each run with "\x1e" "end <status>": a script
// then starts one driver, not one Wine process per run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// How often the waits look again.
constexpr DWORD kPollMs = 50;
constexpr int kMessageBoxTextId = 0xFFFF;

HWND g_main = nullptr;
HWND g_box = nullptr;

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

void Out(const std::string& line) {
    std::string l = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), l.data(), static_cast<DWORD>(l.size()), &written,
              nullptr);
}

std::wstring WindowText(HWND wnd) {
    wchar_t buf[1024] = {0};
    // WM_GETTEXT works across processes where GetWindowTextW of a control would not.
    SendMessageTimeoutW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                        2000, nullptr);
    return buf;
}

std::string OneLine(std::wstring t) {
    for (wchar_t& c : t)
        if (c == L'\r' || c == L'\n') c = L' ';
    return Utf8(t);
}

HWND FindMain() {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr) {
        if (WindowText(w).rfind(L"[Nerio", 0) == 0 && GetDlgItem(w, 1003) != nullptr) return w;
    }
    // The station window stands in for the dialog; its Start button is 1003.
    while ((w = FindWindowExW(nullptr, w, L"NerioStation", nullptr)) != nullptr) {
        if (WindowText(w).rfind(L"[Nerio", 0) == 0 && GetDlgItem(w, 1003) != nullptr) return w;
    }
    return nullptr;
}

HWND FindBox() {
    if (g_main == nullptr) g_main = FindMain();
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr) {
        if (w != g_main && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

bool Wait(DWORD ms, bool (*done)(void*), void* arg) {
    DWORD start = GetTickCount();
    for (;;) {
        if (done(arg)) return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(kPollMs);
    }
}

HWND Control(int id) {
    return GetDlgItem(g_main, id);
}

int Fail(const std::string& what) {
    Out("FAILED " + what);
    return 1;
}

struct TextWait {
    int id;
    std::wstring text;
};

struct EnabledWait {
    int id;
    bool enabled;
};

// The steps' words, taken in order; a missing one reads as empty (0).
class Words {
  public:
    explicit Words(std::vector<std::wstring> words) : m_words(std::move(words)) {}
    bool More() const { return m_next < m_words.size(); }
    std::wstring Next() { return More() ? m_words[m_next++] : std::wstring(); }
    int NextInt() { return static_cast<int>(wcstol(Next().c_str(), nullptr, 0)); }

  private:
    std::vector<std::wstring> m_words;
    size_t m_next = 0;
};

// A step: 0 to go on with the next one, 1 when it failed (after saying so).
using Step = int (*)(Words&);

int WaitMain(Words& w) {
    DWORD ms = static_cast<DWORD>(w.NextInt());
    if (!Wait(
            ms, [](void*) { return (g_main = FindMain()) != nullptr; }, nullptr))
        return Fail("wait-main");
    return 0;
}

int Title(Words&) {
    Out("title: " + OneLine(WindowText(g_main)));
    return 0;
}

int State(Words&) {
    for (int id = 1000; id <= 1009; ++id) {
        HWND c = Control(id);
        Out("ctl " + std::to_string(id) + " enabled=" + (IsWindowEnabled(c) ? "1" : "0") +
            " text=" + OneLine(WindowText(c)));
    }
    return 0;
}

int Text(Words& w) {
    int id = w.NextInt();
    Out("text " + std::to_string(id) + ": " + OneLine(WindowText(Control(id))));
    return 0;
}

int Texts(Words& w) {
    const int from = w.NextInt(), to = w.NextInt();
    for (int id = from; id <= to; ++id) {
        HWND c = Control(id);
        if (c == nullptr) continue;
        Out("ctl " + std::to_string(id) + " enabled=" + (IsWindowEnabled(c) ? "1" : "0") +
            " text=" + OneLine(WindowText(c)));
    }
    return 0;
}

int Enabled(Words& w) {
    int id = w.NextInt();
    Out("enabled " + std::to_string(id) + ": " + (IsWindowEnabled(Control(id)) ? "1" : "0"));
    return 0;
}

int Ports(Words&) {
    HWND c = Control(1000);
    int n = static_cast<int>(SendMessageW(c, CB_GETCOUNT, 0, 0));
    int sel = static_cast<int>(SendMessageW(c, CB_GETCURSEL, 0, 0));
    Out("ports: count=" + std::to_string(n) + " sel=" + std::to_string(sel));
    for (int k = 0; k < n; ++k) {
        wchar_t buf[256] = {0};
        SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(buf));
        LRESULT data = SendMessageW(c, CB_GETITEMDATA, static_cast<WPARAM>(k), 0);
        LRESULT height = SendMessageW(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(k), 0);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(data));
        Out("port " + std::to_string(k) + " " + Utf8(buf) + " data=" + hex +
            " height=" + std::to_string(height));
    }
    Out("ports: field height=" +
        std::to_string(SendMessageW(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)));
    return 0;
}

int Rect(Words& w) {
    int id = w.NextInt();
    RECT r = {};
    GetWindowRect(Control(id), &r);
    Out("rect " + std::to_string(id) + ": " + std::to_string(r.left) + " " + std::to_string(r.top) +
        " " + std::to_string(r.right) + " " + std::to_string(r.bottom));
    return 0;
}

int Select(Words& w) {
    SendMessageW(Control(1000), CB_SETCURSEL, static_cast<WPARAM>(w.NextInt()), 0);
    return 0;
}

int Check(Words& w) {
    int id = w.NextInt();
    int v = w.NextInt();
    SendMessageW(Control(id), BM_SETCHECK, static_cast<WPARAM>(v), 0);
    return 0;
}

int Checked(Words& w) {
    const int id = w.NextInt();
    const LRESULT v = SendMessageW(Control(id), BM_GETCHECK, 0, 0);
    Out("checked " + std::to_string(id) + ": " + std::to_string(v));
    return 0;
}

int Click(Words& w) {
    PostMessageW(Control(w.NextInt()), BM_CLICK, 0, 0);
    return 0;
}

int Key(Words& w) {
    int id = w.NextInt();
    int vk = w.NextInt();
    PostMessageW(Control(id), WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    PostMessageW(Control(id), WM_KEYUP, static_cast<WPARAM>(vk), 0xC0000001);
    return 0;
}

int Sys(Words& w) {
    PostMessageW(g_main, WM_SYSCOMMAND, static_cast<WPARAM>(w.NextInt()), 0);
    return 0;
}

int SysMenu(Words&) {
    HMENU m = GetSystemMenu(g_main, FALSE);
    int n = m != nullptr ? GetMenuItemCount(m) : -1;
    Out("sysmenu count=" + std::to_string(n));
    for (int k = n >= 2 ? n - 2 : 0; k < n; ++k) {
        wchar_t buf[256] = {0};
        GetMenuStringW(m, static_cast<UINT>(k), buf, 256, MF_BYPOSITION);
        UINT id = GetMenuItemID(m, k);
        Out("sysmenu " + std::to_string(k) + " id=" + std::to_string(static_cast<int>(id)) +
            " text=" + Utf8(buf));
    }
    return 0;
}

int Send(Words& w) {
    UINT msg = static_cast<UINT>(w.NextInt());
    WPARAM wp = static_cast<WPARAM>(w.NextInt());
    LPARAM lp = static_cast<LPARAM>(w.NextInt());
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(g_main, msg, wp, lp, SMTO_ABORTIFHUNG, 5000, &answer);
    Out("send " + std::to_string(msg) + ": " + std::to_string(answer));
    return 0;
}

// Posts key to the system menu once it shows.
int MenuKey(WPARAM key) {
    HWND menu = nullptr;
    if (!Wait(
            5000,
            [](void* p) {
                HWND m = FindWindowExW(nullptr, nullptr, L"#32768", nullptr);
                *static_cast<HWND*>(p) = m;
                return m != nullptr && IsWindowVisible(m);
            },
            &menu))
        return Fail("no system menu");
    // The menu's own loop runs once it shows, and takes the keys in the order posted.
    PostMessageW(menu, WM_KEYDOWN, key, 1);
    PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
    return 0;
}

int MenuLast(Words&) {
    PostMessageW(g_main, WM_SYSCOMMAND, SC_KEYMENU, L' ');
    // From the first item, Up wraps round to the last one.
    return MenuKey(VK_UP);
}

int MenuEnter(Words&) {
    return MenuKey(VK_RETURN);
}

int Close(Words&) {
    PostMessageW(g_main, WM_CLOSE, 0, 0);
    return 0;
}

void SayBox() {
    Out("box caption: " + OneLine(WindowText(g_box)));
    Out("box text: " + OneLine(WindowText(GetDlgItem(g_box, kMessageBoxTextId))));
}

int WaitBox(Words& w) {
    DWORD ms = static_cast<DWORD>(w.NextInt());
    if (!Wait(
            ms, [](void*) { return (g_box = FindBox()) != nullptr; }, nullptr))
        return Fail("wait-box");
    // A message box fills its text right after it appears.
    if (!Wait(
            ms,
            [](void*) {
                HWND text = GetDlgItem(g_box, kMessageBoxTextId);
                return text == nullptr || !WindowText(text).empty();
            },
            nullptr))
        return Fail("wait-box: the box shows no text");
    SayBox();
    return 0;
}

int Answer(Words& w) {
    int id = w.NextInt();
    if (g_box == nullptr) g_box = FindBox();
    HWND b = g_box != nullptr ? GetDlgItem(g_box, id) : nullptr;
    if (b == nullptr) return Fail("answer: no button " + std::to_string(id));
    PostMessageW(b, BM_CLICK, 0, 0);
    HWND box = g_box;
    if (!Wait(
            5000, [](void* p) { return !IsWindow(static_cast<HWND>(p)); }, box))
        return Fail("answer: box stays");
    g_box = nullptr;
    return 0;
}

int NoBox(Words& w) {
    DWORD ms = static_cast<DWORD>(w.NextInt());
    if (Wait(
            ms, [](void*) { return (g_box = FindBox()) != nullptr; }, nullptr)) {
        SayBox();
        return Fail("no-box");
    }
    return 0;
}

int WaitText(Words& words) {
    TextWait w{words.NextInt(), words.Next()};
    DWORD ms = static_cast<DWORD>(words.NextInt());
    if (!Wait(
            ms,
            [](void* p) {
                auto* t = static_cast<TextWait*>(p);
                return WindowText(Control(t->id)).find(t->text) != std::wstring::npos;
            },
            &w))
        return Fail("wait-text " + std::to_string(w.id) + " " + Utf8(w.text) + " (is " +
                    OneLine(WindowText(Control(w.id))) + ")");
    return 0;
}

int WaitEnabled(Words& words) {
    EnabledWait w{words.NextInt(), words.NextInt() != 0};
    DWORD ms = static_cast<DWORD>(words.NextInt());
    if (!Wait(
            ms,
            [](void* p) {
                auto* e = static_cast<EnabledWait*>(p);
                return (IsWindowEnabled(Control(e->id)) != 0) == e->enabled;
            },
            &w))
        return Fail("wait-enabled " + std::to_string(w.id));
    return 0;
}

int WaitGone(Words& w) {
    DWORD ms = static_cast<DWORD>(w.NextInt());
    if (!Wait(
            ms, [](void*) { return !IsWindow(g_main); }, nullptr))
        return Fail("wait-gone");
    Out("gone");
    return 0;
}

int SleepStep(Words& w) {
    Sleep(static_cast<DWORD>(w.NextInt()));
    return 0;
}

int String(Words& w) {
    std::wstring exe = w.Next();
    int id = w.NextInt();
    HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (m == nullptr) return Fail("string: cannot load " + Utf8(exe));
    const wchar_t* text = nullptr;
    int n = LoadStringW(m, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    Out("string " + std::to_string(id) + ": " +
        (n > 0 ? Utf8(std::wstring(text, static_cast<size_t>(n))) : std::string()));
    FreeLibrary(m);
    return 0;
}

int LangId(Words&) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", GetSystemDefaultLangID());
    Out(std::string("langid: ") + hex);
    return 0;
}

struct Verb {
    const wchar_t* name;
    bool needsMain;  // the main dialog is looked for first, and must be there
    Step run;
};

const Verb kVerbs[] = {
    {L"wait-main", false, WaitMain},
    {L"title", true, Title},
    {L"state", true, State},
    {L"text", true, Text},
    {L"texts", true, Texts},
    {L"enabled", true, Enabled},
    {L"ports", true, Ports},
    {L"rect", true, Rect},
    {L"select", true, Select},
    {L"check", true, Check},
    {L"checked", true, Checked},
    {L"click", true, Click},
    {L"key", true, Key},
    {L"sys", true, Sys},
    {L"sysmenu", true, SysMenu},
    {L"send", true, Send},
    {L"menu-last", true, MenuLast},
    {L"menu-enter", true, MenuEnter},
    {L"close", true, Close},
    {L"wait-box", false, WaitBox},
    {L"answer", false, Answer},
    {L"no-box", false, NoBox},
    {L"wait-text", true, WaitText},
    {L"wait-enabled", true, WaitEnabled},
    {L"wait-gone", true, WaitGone},
    {L"sleep", false, SleepStep},
    {L"string", false, String},
    {L"langid", false, LangId},
};

const Verb* FindVerb(const std::wstring& name) {
    for (const Verb& v : kVerbs) {
        if (name == v.name) return &v;
    }
    return nullptr;
}

// One run: the steps in order, each finding the dialog afresh.
int Run(Words& words) {
    g_main = nullptr;
    g_box = nullptr;
    while (words.More()) {
        std::wstring op = words.Next();
        const Verb* verb = FindVerb(op);
        // An unknown step still needs the dialog, as any step that works on it.
        if (g_main == nullptr && (verb == nullptr || verb->needsMain)) {
            g_main = FindMain();
            if (g_main == nullptr) return Fail("no main dialog for " + Utf8(op));
        }
        if (verb == nullptr) return Fail("unknown step " + Utf8(op));
        if (int r = verb->run(words); r != 0) return r;
    }
    return 0;
}

std::wstring Wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Runs every line of standard input until it ends.
int Serve() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    for (;;) {
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::wstring> words;
            for (size_t start = 0;;) {
                size_t tab = line.find('\t', start);
                words.push_back(Wide(line.substr(start, tab - start)));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            if (words.size() == 1 && words[0].empty()) words.clear();
            Words steps(std::move(words));
            Out("\x1e"
                "end " +
                std::to_string(Run(steps)));
        }
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return 0;
        pending.append(buffer, got);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"serve") return Serve();
    Words words(std::vector<std::wstring>(argv + 1, argv + argc));
    return Run(words);
}
