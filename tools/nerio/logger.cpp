/*
 * Builds one log line per job for a session. The constructor works out what every job of the
 * session shares: the job program's checksum as text, the image's file name, a sealed image's
 * trailing checksum and the host name. Write fills a JobRecord from those values, the session's
 * arguments and one job's Outcome, then hands it to the shared JobLogFile. After the first failed
 * write the logger writes nothing more and returns 0 for every later job.
 */
#include "tools/nerio/logger.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "package/package.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "res/catalogue.h"
#include "res/version.h"

namespace nerio {

std::string CrcText(uint16_t crc) {
    char text[8];
    // "%04X" pads to four uppercase hex digits, so 0x3A becomes "0x003A"; the eight-char buffer
    // holds those six characters and the terminator.
    std::snprintf(text, sizeof text, "0x%04X", crc);
    return text;
}

JobLogger::JobLogger(nerio::JobLogFile& log, const Arguments& args, const tagProfileTraits& profile,
                     const Job& job, const Image* image)
    : m_log(log), m_args(args), m_profile(profile) {
    if (!job.program.empty()) {
        // An empty program leaves m_crc empty, so such a job logs "" as its checksum unless read
        // supplies one.
        m_crc = CrcText(ImageChecksum(job.program.size(), job.program.data()));
    }
    if (image != nullptr && !image->path.empty()) {
        // Only the file name is kept: a path dir/a.bin logs as a.bin.
        m_image = platform::PathUtf8(platform::Utf8Path(image->path).filename());
        const std::vector<uint8_t>& b = image->bytes;
        // The trailer's last two bytes, big-endian: the checksum nerio-pack --check shows.
        if (image->sealed && b.size() >= 2) {
            // The high byte comes first: a trailer ending 0x12 0x34 gives 0x1234, logged as
            // "0x1234".
            m_packageCrc = CrcText(static_cast<uint16_t>(b[b.size() - 2] << 8 | b.back()));
        }
    }
    m_station = platform::HostName();
}

long JobLogger::Write(const Outcome& o) {
    // With no open log, or after a failed write, nothing is written and the unit number is 0.
    if (!m_log.IsOpen() || m_failed) return 0;
    nerio::JobRecord r;
    r.start = o.start;
    r.station = m_station;
    r.operatorName = m_args.operatorName;
    r.port = m_args.port;
    r.command = m_args.verb;
    r.image = m_image;
    r.packageCrc = m_packageCrc;
    // When the outcome carries its own profile, its key is logged in place of the session's.
    r.profile = o.profile != nullptr ? o.profile->key : m_profile.key;
    // A model of 0 logs as an empty field.
    r.model = o.model != 0 ? std::to_string(o.model) : "";
    // read logs the program it saved; the others the program they sent or compared.
    r.crc = !o.program.empty() && m_args.verb == "read"
                ? CrcText(ImageChecksum(o.program.size(), o.program.data()))
                : m_crc;
    r.verify = m_args.verify || m_args.verb == "verify";
    // A refusal's keyword comes first, then the result number; a result of 0 means the job was
    // interrupted.
    r.result = !o.refused.empty() ? o.refused
               : o.result != 0    ? std::to_string(o.result)
                                  : "interrupted";
    // In English whatever the locale: lines from every station read alike.
    r.resultText = !o.refused.empty() ? o.refusedText
                   : o.result != 0
                       ? platform::ToUtf8(::ResultText(m_profile, o.result, kEnglishOffset))
                       : "interrupted";
    r.seconds = o.seconds;
    r.version = NERIO_VERSION_TEXT;
    // A serial number taken by the job itself wins over the one given in the arguments.
    r.serial = !o.serial.empty() ? o.serial : m_args.serial;
    r.job = o.job;
    std::string reason;
    long unit = 0;
    if (!m_log.Write(r, reason, &unit)) {
        // Said once; the jobs themselves go on.
        std::fprintf(stderr, "nerio: cannot write log %s: %s\n", m_args.logPath.c_str(),
                     reason.c_str());
        // The flag stops every later Write, so the error is printed only once.
        m_failed = true;
        return 0;
    }
    return unit;
}

}  // namespace nerio
