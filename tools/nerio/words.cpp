#include "tools/nerio/words.h"

#include <iterator>

#include "res/catalogue.h"

namespace nerio {

namespace {

struct Pair {
    const char* english;
    const char* chinese;
};

// In the order of Word.
const Pair kWords[] = {
    {"PASS", "通过"},
    {"FAIL", "失败"},
    {"model", "型号"},
    {"bytes", "字节"},
    {"verified", "已校验"},
    {"not verified", "未校验"},
    {"s", "秒"},
    {"PLC left in STOP", "PLC 停在停止状态"},
    {"interrupted", "已中断"},
    {"dump", "转储文件"},
    {"total", "合计"},
    {"ok", "通过"},
    {"fail", "失败"},
    {"Current read progress %u%%", "当前读取进度 %u%%"},
};

struct State {
    const char* state;
    Pair text;
};

const State kStates[] = {
    {"waiting", {"waiting", "等待"}},     {"absent", {"absent", "无串口"}},
    {"stopping", {"stopping", "联机"}},   {"writing", {"writing", "写入"}},
    {"verifying", {"verifying", "校验"}}, {"PASS", {"PASS", "通过"}},
    {"FAIL", {"FAIL", "失败"}},
};

// Result codes 1..12 in a few words.
const Pair kResults[] = {
    {"done", "完成"},
    {"comm error", "通讯错误"},
    {"time-out", "超时"},
    {"port not open", "串口未打开"},
    {"password", "密码错误"},
    {"compare failed", "比较失败"},
    {"PLC running", "PLC 运行中"},
    {"PLC not running", "PLC 未运行"},
    {"unknown error", "未知错误"},
    {"wrong model", "型号不符"},
    {"write-protected", "写保护"},
    {"clear failed", "清除失败"},
};

static_assert(std::size(kWords) == static_cast<size_t>(Word::ReadProgress) + 1);

// The exit status of a signal starts here, as a shell reports it.
constexpr int kSignalBase = 128;

const char* In(const Pair& p, int offset) {
    return offset == kChineseOffset ? p.chinese : p.english;
}

}  // namespace

std::string Say(Word word, int offset) {
    const auto i = static_cast<size_t>(word);
    return i < std::size(kWords) ? In(kWords[i], offset) : "";
}

std::string StateText(const std::string& state, int offset) {
    for (const State& s : kStates)
        if (state == s.state) return In(s.text, offset);
    return state;
}

std::string ShortResult(int result, int offset) {
    if (result >= 1 && result <= static_cast<int>(std::size(kResults))) {
        return In(kResults[result - 1], offset);
    }
    if (result > kSignalBase) return Say(Word::Interrupted, offset);
    return (offset == kChineseOffset ? "结果 " : "result ") + std::to_string(result);
}

std::string TallyText(int downloaded, int failed, int offset) {
    if (offset == kChineseOffset) {
        return "下载 " + std::to_string(downloaded) + " 台，失败 " + std::to_string(failed) + " 台";
    }
    return std::to_string(downloaded) + " downloaded, " + std::to_string(failed) + " failed";
}

std::string Separator(int offset) {
    return offset == kChineseOffset ? "；" : "; ";
}

}  // namespace nerio
