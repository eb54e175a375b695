#include "tools/nerio/verify.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "link/plc_ram.h"
#include "platform/platform.h"
#include "profiles/active.h"
#include "tools/nerio/dumps.h"
#include "tools/nerio/exit_status.h"
#include "tools/nerio/runner.h"

namespace nerio {

namespace {

// The parameter block's address; the program follows it at the profile's code base.
constexpr uint32_t kParamBase = 0x8000;

}  // namespace

int RunVerify(Session& session, JobLogger& logger, const Job& job) {
    Outcome o = session.Run(Kind::Verify);
    if (int status = 0; ReadEnded(session, logger, o, status)) return status;

    const std::vector<uint8_t> plc = MemoryImage(o.params, o.program);
    const std::vector<uint8_t> image = MemoryImage(job.params, job.program);
    size_t first = plc.size(), differing = 0;
    for (size_t i = 0; i < plc.size() && i < image.size(); ++i) {
        if (plc[i] == image[i]) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0 && plc.size() == image.size()) {
        std::printf("The PLC holds the image: %zu bytes from 0x%04X compared\n", plc.size(),
                    kParamBase);
    } else {
        o.result = CMD_RESULT_COMPARE_FAILED;
        std::printf("First difference at 0x%04zX: %zu of %zu bytes differ\n", kParamBase + first,
                    differing, image.size());
        // The program read back, where the download's read-back leaves it, then the dumps.
        CPlcLine& line = session.Line();
        const uint32_t codeBase = line.Profile().model.CodeBase;
        std::memcpy(&line.PlcRam()[codeBase], o.program.data(), o.program.size());
        if (line.WritePlcDumpFiles(codeBase, job.program.data(),
                                   static_cast<uint32_t>(job.program.size()))) {
            for (const char* name : kDumpNames)
                std::printf("dump: %s\n", DumpPath(line, name).c_str());
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "nerio: cannot write the dump files in %s: %s\n",
                         platform::ToUtf8(line.DumpFolder()).c_str(),
                         platform::ErrorText(platform::LastErrorCode()).c_str());
        }
    }
    PrintLine(session.ResultLine(o.result));
    logger.Write(o);
    return Interrupted() ? InterruptedStatus() : ExitStatus(o.result);
}

}  // namespace nerio
