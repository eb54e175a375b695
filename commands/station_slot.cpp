#include "commands/station_slot.h"

#include "commands/download.h"
#include "commands/messages.h"
#include "link/plc_link.h"
#include "link/result_codes.h"
#include "link/transact.h"
#include "platform/platform.h"
#include "res/catalogue.h"
#include "res/version.h"

namespace nerio {

CStationSlot::CStationSlot(const tagProfileTraits& profile, const StationPackage& package,
                           Changed changed)
    : m_profile(profile), m_package(package), m_changed(std::move(changed)), m_line(profile) {
    // A silent PLC is told in seconds, not after its family's long waits.
    m_line.SetReplyWait(ReplyWait::FrameLength);
}

CStationSlot::~CStationSlot() {
    Stop();
}

bool CStationSlot::Start(const std::string& port, const StationRun& run) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_view.running) return false;
        m_view.running = true;
        m_view.state = SlotState::Waiting;
        m_view.percent = 0;
        m_view.leftInStop = false;
        m_inJob = false;
    }
    m_stopping = false;
    m_port = port;
    m_run = run;
    m_everOpened = false;
    // Started without a port: the start's stop of a previous worker sends nothing.
    m_line.SelectPort(-1);
    CSerialCommandPool& pool = m_line.Pool();
    pool.m_hNotifyWnd = m_wnd;
    pool.Start();
    m_line.SelectNamedPort(port);
    QueueWait(CNerioWaitCommand::Until::Answer);
    if (m_changed) m_changed();
    return true;
}

void CStationSlot::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_view.running) return;
    }
    // A result reported while the worker is being stopped starts no further job.
    m_stopping = true;
    {
        // The monitor header goes to the PLC once; a PLC that does not answer costs one wait.
        CSingleAttemptScope once;
        m_line.Pool().Stop(TRUE);
    }
    bool cut = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cut = m_inJob;
    }
    // The download it was running, as far as it got: a failure, logged as interrupted.
    if (cut) Verdict(0, m_leftInStop.load());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_view.running = false;
        if (m_view.state != SlotState::Fail || !cut) m_view.state = SlotState::Idle;
        m_view.percent = 0;
    }
    if (m_changed) m_changed();
}

SlotView CStationSlot::View() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_view;
}

void CStationSlot::SetState(SlotState state, unsigned percent) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_view.state == state && m_view.percent == percent) return;
        m_view.state = state;
        m_view.percent = percent;
    }
    if (m_changed) m_changed();
}

void CStationSlot::QueueWait(CNerioWaitCommand::Until until) {
    auto* wait = new CNerioWaitCommand(until, [this](bool absent) {
        // On the worker: only the waits for a PLC show the port's presence.
        SetState(absent ? SlotState::NoDevice : SlotState::Waiting);
    });
    wait->m_bEverOpened = m_everOpened;
    m_line.Pool().QueueCommand(wait);
}

intptr_t CStationSlot::OnNotify(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const auto total = static_cast<uint32_t>(lParam);
    const auto done = static_cast<uint32_t>(wParam);
    const unsigned percent = total == 0 ? 0u : static_cast<unsigned>(uint64_t{done} * 100u / total);
    switch (msg) {
        case WM_SERIAL_POOL:
            OnResult(reinterpret_cast<CSerialCommandBase*>(wParam), static_cast<int>(lParam));
            return 1;
        case WM_DOWNLOAD_PARAMS:
            SetState(SlotState::Writing, 0);
            return 1;
        case WM_PROGRESS_RANGE:
            return 1;
        case WM_DOWNLOAD_PROGRESS:
            SetState(SlotState::Writing, percent);
            return 1;
        case WM_VERIFY_PROGRESS:
            SetState(SlotState::Verifying, percent);
            return 1;
        default:
            return 0;
    }
}

// While the finished command is still at the head of the queue: the next one is queued there,
// so the queue is never empty and the pool never closes the port between two of them.
void CStationSlot::OnResult(CSerialCommandBase* command, int result) {
    if (command == nullptr) return;
    if (!command->IsKindOf(RUNTIME_CLASS(CNerioWaitCommand))) {
        Verdict(result, m_leftInStop.load());
        SetState(SlotState::Remove);
        QueueWait(CNerioWaitCommand::Until::Silence);
        return;
    }
    auto* wait = static_cast<CNerioWaitCommand*>(command);
    m_everOpened = m_everOpened || wait->m_bEverOpened;
    if (wait->m_until == CNerioWaitCommand::Until::Silence) {
        SetState(SlotState::Waiting);
        QueueWait(CNerioWaitCommand::Until::Answer);
        return;
    }
    if (result != CMD_RESULT_OK) {
        // A port that is there but is no line to a PLC: refused at once, nothing more queued.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_view.state = SlotState::Fail;
            m_view.result = result;
        }
        if (m_changed) m_changed();
        return;
    }
    BeginJob();
}

void CStationSlot::BeginJob() {
    if (m_stopping) return;
    std::string serial;
    if (m_run.serials != nullptr && !m_run.serials->Take(serial)) {
        SetState(SlotState::UsedUp);
        return;
    }
    // The model word is unknown until the download reads it; the worker waits in its report.
    uint8_t* const ram = m_line.PlcRam();
    ram[PLC_MODEL_WORD_ADDRESS] = ram[PLC_MODEL_WORD_ADDRESS + 1] = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inJob = true;
        m_job = NewJobId();
        m_serial = serial;
        m_start = std::chrono::system_clock::now();
        m_started = std::chrono::steady_clock::now();
        m_view.state = SlotState::Connecting;
        m_view.percent = 0;
    }
    if (m_changed) m_changed();
    auto* download = new CSerialCommandLineDownload(m_leftInStop);
    const auto length = static_cast<uint32_t>(m_package.program.size());
    download->SetDownloadData(m_wnd, m_profile.model, m_package.program.data(), length,
                              m_package.params.data(), length, m_run.verify ? TRUE : FALSE);
    m_line.Pool().QueueCommand(download);
}

void CStationSlot::Verdict(int result, bool leftInStop) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_inJob) return;
        m_inJob = false;
        const bool pass = result == CMD_RESULT_OK;
        (pass ? m_view.pass : m_view.fail) += 1;
        m_view.state = pass ? SlotState::Pass : SlotState::Fail;
        m_view.result = result;
        m_view.percent = pass ? 100u : m_view.percent;
        m_view.hasVerdict = true;
        m_view.lastPass = pass;
        m_view.lastResult = result;
        m_view.lastTime = std::chrono::system_clock::now();
        m_view.lastSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        m_view.leftInStop = !pass && leftInStop;
    }
    Log(result);
    if (m_changed) m_changed();
}

// Written as the job ends, one whole line under the log's lock.
void CStationSlot::Log(int result) {
    if (m_run.log == nullptr || !m_run.log->IsOpen()) return;
    JobRecord r;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_view.logError.empty()) return;
        r.start = m_start;
        r.seconds = m_view.lastSeconds;
        r.serial = m_serial;
        r.job = m_job;
    }
    r.station = m_run.station;
    r.operatorName = m_run.operatorName;
    r.port = m_port;
    r.command = "download";
    r.image = m_package.image;
    r.packageCrc = m_package.packageCrc;
    r.profile = m_profile.key;
    const uint16_t model = m_line.PlcRamWord(PLC_MODEL_WORD_ADDRESS);
    r.model = model != 0 ? std::to_string(model) : "";
    r.crc = m_package.programCrc;
    r.verify = m_run.verify;
    r.result = result != 0 ? std::to_string(result) : "interrupted";
    // In English whatever the language: lines from every station read alike.
    r.resultText = result != 0 ? platform::ToUtf8(::ResultText(m_profile, result, kEnglishOffset))
                               : "interrupted";
    r.version = NERIO_VERSION_TEXT;
    std::string reason;
    if (!m_run.log->Write(r, reason)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_view.logError = reason.empty() ? "?" : reason;
    }
}

}  // namespace nerio
