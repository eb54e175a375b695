// The OS layer's portable behaviour, run natively and under Wine: the instance-ID parser, the
// locked append log, the interrupt record and the texts of open failures.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/append_log.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "serial/port_list.h"
#include "tests/support/temp_dir.h"

namespace {

// One instance ID with the USB identity and serial number ParseInstanceId must give for it; an
// empty string means none.
struct InstanceCase {
    const char* id;
    const char* usb;
    const char* serial;
};

// A plain USB ID gives both parts; a serial containing & is dropped; an &MI_00 interface suffix is
// ignored; the FTDIBUS form joins its parts with + and carries the serial; a non-USB ID, a non-hex
// vendor, a missing PID and an empty ID give nothing.
const InstanceCase kInstanceCases[] = {
    {"USB\\VID_0403&PID_6001\\A5XK3RJH", "0403:6001", "A5XK3RJH"},
    {"usb\\vid_067b&pid_2303\\5&2B3F1A&0&2", "067b:2303", ""},  // made up by Windows
    {"USB\\VID_2341&PID_0043&MI_00\\6&1234ABCD&0&0000", "2341:0043", ""},
    {"FTDIBUS\\VID_0403+PID_6001+A5XK3RJHA\\0000", "0403:6001", "A5XK3RJHA"},
    {"ACPI\\PNP0501\\1", "", ""},           // a serial card on the board
    {"USB\\VID_04G3&PID_6001\\X", "", ""},  // not hex
    {"USB\\VID_0403", "", ""},
    {"", "", ""},
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at a year's end, so January and February belong
    // to the year before. For the epoch: y=1970, m=1, d=1 gives y=1969, era 4, yoe 369, doy 306,
    // doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Rounds the era down for negative years as well, where plain division would round toward
    // zero.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: the month index runs from 0 for March to 11 for February, and
    // (153*index+2)/5 gives the days before that month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The local fields are converted back as if they were UTC; what they exceed the instant by must be
// exactly the offset LocalTime reports, in seconds.
TEST(LocalTime, FieldsLessTheOffsetAreTheInstant) {
    // Winter and summer of one year: the zone's offset may differ between them.
    for (const std::time_t t : {std::time_t{1704103445}, std::time_t{1719835445}}) {
        std::tm local{};
        long offset = -1;
        ASSERT_TRUE(platform::LocalTime(t, local, offset));
        const long long days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        const long long asUtc =
            days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        EXPECT_EQ(asUtc - offset, static_cast<long long>(t));
    }
}

TEST(InstanceId, GivesUsbIdentityAndSerial) {
    for (const InstanceCase& c : kInstanceCases) {
        const serial::UsbIdentity id = serial::ParseInstanceId(c.id);
        EXPECT_EQ(id.usb, c.usb) << c.id;
        EXPECT_EQ(id.serialNumber, c.serial) << c.id;
    }
}

// Each named class has a fixed text whatever the code; only Other passes the code on to ErrorText.
TEST(OpenFailureText, NamesEachClassAndGivesTheOsTextOtherwise) {
    EXPECT_EQ(serial::OpenFailureText(serial::OpenFailure::None, 0), "available");
    EXPECT_EQ(serial::OpenFailureText(serial::OpenFailure::Absent, 0), "no device");
    EXPECT_EQ(serial::OpenFailureText(serial::OpenFailure::Busy, 0), "busy");
    EXPECT_EQ(serial::OpenFailureText(serial::OpenFailure::Denied, 0), "permission denied");
    EXPECT_EQ(serial::OpenFailureText(serial::OpenFailure::NotSerial, 0), "not a serial device");
    const int code = 5;  // EIO, ERROR_ACCESS_DENIED: some text on either OS
    EXPECT_EQ(serial::OpenFailureText(serial::OpenFailure::Other, code), platform::ErrorText(code));
}

// Code 2 is a missing file both as errno and as a Win32 error. The text must carry no line end and
// no final full stop.
TEST(ErrorText, HasNoLineEndAndNamesAnUnknownCode) {
    const std::string t = platform::ErrorText(2);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << t;
    EXPECT_NE(t.back(), '.') << t;
}

// Writers on handles of their own each take the next number after the file's last line:
// without the lock two would read the same last line, and a number would repeat.
TEST(AppendLog, WritersOnSeparateHandlesNeverTakeTheSameNumber) {
    testsupport::TempDir dir;
    const std::string path = (dir / "units.csv").string();
    constexpr int kWriters = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    // Four threads each open their own AppendLog on one file and add 50 lines, each line the last
    // line's number plus one.
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            platform::AppendLog log;
            int error = 0;
            if (!log.Open(path, error)) {
                // -1 records a failed Open that left error at 0, so the failures check still sees
                // it.
                failures[w] = error != 0 ? error : -1;
                return;
            }
            for (int i = 0; i < kLines; ++i) {
                // The lock spans LastLine and Append, making read-then-write one step across all
                // handles.
                platform::AppendLog::Lock lock(log);
                const std::string last = log.LastLine(64);
                // An empty file gives 0, so the first line is 1; a 64-byte tail holds any number
                // up to 200 with room to spare.
                const int next = (last.empty() ? 0 : std::stoi(last)) + 1;
                if (!log.Append(std::to_string(next) + "\n", error)) failures[w] = error;
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));

    platform::AppendLog reader;
    int error = 0;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    std::string expected;
    for (int n = 1; n <= kWriters * kLines; ++n) expected += std::to_string(n) + "\n";
    // After 4 x 50 lines the file must be exactly 1 to 200 in order; asking for 16 bytes past that
    // length shows nothing follows.
    EXPECT_EQ(reader.ReadAt(0, expected.size() + 16), expected);
}

// "header\r\n" is 8 bytes and "a long line of text\n" 20, 28 in all; LastLine drops the line end,
// \r included.
TEST(AppendLog, LastLineIsTheWholeLastLineOrNothing) {
    testsupport::TempDir dir;
    platform::AppendLog log;
    int error = 0;
    ASSERT_TRUE(log.Open((dir / "l.csv").string(), error)) << error;
    EXPECT_EQ(log.LastLine(64), "");
    ASSERT_TRUE(log.Append("header\r\n", error));
    EXPECT_EQ(log.LastLine(64), "header");
    ASSERT_TRUE(log.Append("a long line of text\n", error));
    EXPECT_EQ(log.LastLine(64), "a long line of text");
    // The last 8 bytes are "of text\n", and no newline sits before them inside that window.
    EXPECT_EQ(log.LastLine(8), "");  // the tail holds no line's start
    EXPECT_EQ(log.Size(), 28);
    // ReadAt takes an offset and a length: 6 bytes from offset 8 start just after the header line.
    EXPECT_EQ(log.ReadAt(8, 6), "a long");
}

TEST(AppendLog, OpenFailureGivesTheOsError) {
    testsupport::TempDir dir;
    platform::AppendLog log;
    int error = 0;
    // The parent folder does not exist, so Open fails, error carries the OS code and the log stays
    // closed.
    EXPECT_FALSE(log.Open((dir / "missing" / "l.csv").string(), error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(log.IsOpen());
}

// Installs the handlers with a fresh token around each test and clears the record on both sides,
// so counts never carry from one test to the next.
class InterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ResetInterrupts();
        platform::InstallInterruptHandlers(&m_token);
    }
    void TearDown() override {
        platform::RemoveInterruptHandlers();
        platform::ResetInterrupts();
    }
    platform::CancelToken m_token;
};

TEST_F(InterruptTest, RecordsCountAndNumberAndCancelsTheToken) {
    EXPECT_FALSE(platform::Interrupted());
    // NoteInterrupt is called directly, as a handler would, so no real signal or console event is
    // needed and the test runs on each OS.
    platform::NoteInterrupt(platform::kSignalInterrupt);
    EXPECT_TRUE(platform::Interrupted());
    EXPECT_TRUE(m_token.IsCancelled());
    platform::NoteInterrupt(platform::kSignalTerminate);
    EXPECT_EQ(platform::InterruptCount(), 2);
    EXPECT_EQ(platform::InterruptSignal(), platform::kSignalTerminate);
}

}  // namespace
