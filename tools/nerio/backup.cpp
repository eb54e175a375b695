/*
 * Reads the PLC's parameter block and program back through the session and either compares them
 * with a job's image (RunVerify) or saves them as a memory image file (RunRead). Both run one
 * session job, then pass its outcome through Ended, which settles interrupts and failed reads
 * before any bytes are used. Block and program are joined by Memory, so byte i of either side
 * stands for address 0x8000 + i. A failed compare copies the program read back into the line's PLC
 * RAM buffer at the profile's code base before the line writes its dump files. g_interrupted, read
 * last, turns any finished result into the interrupt's status.
 */
#include "tools/nerio/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/plc_ram.h"
#include "platform/platform.h"
#include "profiles/active.h"
#include "tools/nerio/dumps.h"
#include "tools/nerio/exit_status.h"

namespace nerio {

namespace {

// The parameter block's address; the program follows it at the profile's code base.
constexpr uint32_t kParamBase = 0x8000;

int ExitStatus(int result) {
    return result == CMD_RESULT_OK ? 0 : result;
}

// The flush keeps each line in order with the stderr messages and shows it at once when stdout is
// a pipe.
void PrintLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// The parameter block then the program, as they lie in PLC memory from 0x8000.
std::vector<uint8_t> Memory(const std::vector<uint8_t>& params,
                            const std::vector<uint8_t>& program) {
    // With a 64-byte block and a 1000-byte program the result holds 1064 bytes, the program from
    // offset 64.
    std::vector<uint8_t> out = params;
    out.insert(out.end(), program.begin(), program.end());
    return out;
}

// The ends of a job the read command could not complete: interrupted, or a failed read.
bool Ended(Session& session, Logger& logger, const Outcome& o, int& status) {
    // Result 0 is the interrupted job: it is logged and reported without stopping the session.
    if (o.result == 0) {
        logger.Write(o);
        PrintLine(session.InterruptedLine(o));
        status = InterruptedStatus();
        return true;
    }
    // Every other outcome, the successful one included, first stops the session and reports any
    // port failure.
    session.Stop(false);
    session.ReportPortFailure(o);
    // On success status is left alone and the caller goes on with o's block and program.
    if (o.result == CMD_RESULT_OK) return false;
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    // An interrupt that arrived while the read failed still wins over the failure's code.
    status = g_interrupted ? InterruptedStatus() : ExitStatus(o.result);
    return true;
}

}  // namespace

int RunVerify(Session& session, Logger& logger, const Job& job) {
    Outcome o = session.Run(Kind::Verify);
    if (int status = 0; Ended(session, logger, o, status)) return status;

    const std::vector<uint8_t> plc = Memory(o.params, o.program);
    const std::vector<uint8_t> image = Memory(job.params, job.program);
    // first starts at plc.size() and stays there when only the lengths differ.
    size_t first = plc.size(), differing = 0;
    // Only the common length is compared: a PLC read of 1064 bytes against a matching 1000-byte
    // image counts 0 differing bytes and reports address 0x8428 (0x8000 + 1064).
    for (size_t i = 0; i < plc.size() && i < image.size(); ++i) {
        if (plc[i] == image[i]) continue;
        if (differing++ == 0) first = i;
    }
    // Equal only when the sizes match as well as every byte.
    if (differing == 0 && plc.size() == image.size()) {
        std::printf("The PLC holds the image: %zu bytes from 0x%04X compared\n", plc.size(),
                    kParamBase);
    } else {
        // The compare failure replaces the read's OK, so the result line, the log and the exit
        // status all carry it.
        o.result = CMD_RESULT_COMPARE_FAILED;
        std::printf("First difference at 0x%04zX: %zu of %zu bytes differ\n", kParamBase + first,
                    differing, image.size());
        // The program read back, where the download's read-back leaves it, then the dumps.
        CPlcLine& line = session.Line();
        const uint32_t codeBase = line.Profile().model.CodeBase;
        // The dumps are written from the line's RAM buffer, so the program read back must sit
        // there at the code base, with the job's program given as the other side.
        std::memcpy(&line.PlcRam()[codeBase], o.program.data(), o.program.size());
        if (line.WritePlcDumpFiles(codeBase, job.program.data(),
                                   static_cast<uint32_t>(job.program.size()))) {
            for (const char* name : kDumpNames)
                std::printf("dump: %s\n", DumpPath(line, name).c_str());
        } else {
            // stdout is flushed first so the stderr message follows the lines already printed.
            std::fflush(stdout);
            std::fprintf(stderr, "nerio: cannot write the dump files in %s: %s\n",
                         platform::ToUtf8(line.DumpFolder()).c_str(),
                         std::strerror(platform::LastErrorCode()));
        }
    }
    // Both branches end here: the result line, the log entry, then the status.
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    return g_interrupted ? InterruptedStatus() : ExitStatus(o.result);
}

int RunRead(Session& session, Logger& logger, const std::string& outPath) {
    Outcome o = session.Run(Kind::Read);
    if (int status = 0; Ended(session, logger, o, status)) return status;
    // A block that names no program yields no file; it is logged as a communication error, and no
    // result line is printed.
    if (o.program.empty()) {
        // Size class 0: an image of the block alone is nothing a download takes back.
        std::fflush(stdout);
        std::fprintf(stderr, "nerio: the PLC's parameter block names no program (size class 0)\n");
        o.result = CMD_RESULT_COMM_ERROR;
        logger.Write(o);
        return ExitStatus(o.result);
    }
    const std::vector<uint8_t> image = Memory(o.params, o.program);
    if (!platform::WriteNewFile(platform::FromUtf8(outPath), image.data(), image.size())) {
        const int err = platform::LastErrorCode();
        std::fflush(stdout);
        std::fprintf(stderr, "nerio: cannot write %s: %s\n", outPath.c_str(), std::strerror(err));
        // A file that cannot be written returns before the outcome is logged.
        return kExitCannotLog;
    }
    // The block's first byte is printed as its size class.
    std::printf("Saved %zu bytes (size class %u) to %s\n", image.size(), o.params[0],
                outPath.c_str());
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    return g_interrupted ? InterruptedStatus() : 0;
}

}  // namespace nerio
