/*
 * Tests the handlers against the shared globals Session, Upload, SelectedCert, FileSign and
 * LastErrorText. SetUp resets these globals, so each test starts with no session and no last
 * error. OpenSession calls HandleGetSession and strips the byte-order mark, leaving the identifier
 * that guarded handlers take. The cases expect a guarded handler given a wrong session to reply
 * empty and record 101200. They expect a success to reply with the mark followed by "0".
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "Handlers.h"
#include "common/AgentState.h"
#include "common/Session.h"
#include "kit/x509/TElX509Certificate.h"
#include "support/TempDir.h"

namespace {

// The UTF-8 byte-order mark, which begins every non-empty reply these tests expect.
const std::string kBom = "\xEF\xBB\xBF";

class HandlersTest : public testing::Test {
protected:
    void SetUp() override {
        Session.sessionId.Clear();
        Session.expiry = 0;
        LastErrorText.Clear();
        Upload = {};
        SelectedCert.referenceTime = {};
        ClearCertificateDetails();
    }

    std::string OpenSession() {
        std::string reply;
        HandleGetSession(reply);
        // Drops the 3-byte mark and keeps the 32 hex digits.
        return reply.substr(kBom.size());
    }

    static std::string LastError() {
        std::string reply;
        HandleGetLastErr(reply);
        return reply;
    }
};

TEST_F(HandlersTest, get_session_answers_bom_and_32_lower_case_hex_digits) {
    std::string reply;
    HandleGetSession(reply);
    ASSERT_EQ(reply.substr(0, 3), kBom);
    EXPECT_TRUE(std::regex_match(reply.substr(3), std::regex("[0-9a-f]{32}"))) << reply;
    EXPECT_EQ(Session.sessionId.Text().size(), 32u);
}

TEST_F(HandlersTest, get_session_sets_expiry_thirty_minutes_ahead) {
    const std::time_t before = std::time(nullptr);
    OpenSession();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(Session.expiry, before + 30 * 60 - 3600);  // a clock change may move it an hour
    EXPECT_LE(Session.expiry, after + 30 * 60 + 3600);
    EXPECT_NE(Session.expiry, 0);
}

TEST_F(HandlersTest, get_session_clears_previous_choices_but_not_last_error) {
    Upload.uploadUrl = "http://127.0.0.1/up";
    Upload.sizeLimit = 99;
    Upload.serverReply = "kept";
    SelectedCert.referenceTime.wYear = 2024;
    SelectedCert.referenceTime.wMonth = 5;
    SelectedCert.serialText.Set(u"0a");
    SelectedCert.subjectText.Set(u"Nguyễn");
    SelectedCert.notAfterText.Set(u"x");
    LastErrorText.Set(u"100103");

    // A new session clears the upload URL and size limit, the year and the certificate texts. It
    // keeps the server reply, the month and the last error.
    OpenSession();

    EXPECT_EQ(Upload.uploadUrl, "");
    EXPECT_EQ(Upload.sizeLimit, 0);
    EXPECT_EQ(Upload.serverReply, "kept");
    EXPECT_EQ(SelectedCert.referenceTime.wYear, 0);
    EXPECT_EQ(SelectedCert.referenceTime.wMonth, 5);
    EXPECT_TRUE(SelectedCert.serialText.Empty());
    EXPECT_TRUE(SelectedCert.subjectText.Empty());
    EXPECT_TRUE(SelectedCert.notAfterText.Empty());
    EXPECT_EQ(LastError(), kBom + "100103");
}

TEST_F(HandlersTest, get_session_removes_the_file_signing_certificate) {
    TempDir dir;
    // A self-signed P-256 certificate made by openssl on PATH, so the test needs that tool
    // installed.
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-subj /CN=t -days 2 -keyout '" +
                         (dir / "k.pem").string() + "' -out '" + (dir / "c.pem").string() +
                         "' 2>/dev/null"),
              0);
    TElX509Certificate certificate;
    ASSERT_EQ(certificate.LoadFromFileAuto((dir / "c.pem").string(), ""), 0);
    FileSign.chosenStore.Add(certificate, true);
    FileSign.chosenCertificate = FileSign.chosenStore.Certificates(0);

    OpenSession();

    EXPECT_EQ(FileSign.chosenStore.Count(), 0);
    EXPECT_EQ(FileSign.chosenCertificate, nullptr);
}

TEST_F(HandlersTest, new_session_replaces_the_old_identifier) {
    const std::string first = OpenSession();
    EXPECT_TRUE(CheckSession(first));
    Session.sessionId.Set(u"00000000000000000000000000000000");  // as a later draw would
    // The stored identifier no longer equals the first one, so the first is refused.
    EXPECT_FALSE(CheckSession(first));
}

TEST_F(HandlersTest, last_error_is_empty_until_a_failure_and_stays_after_reading) {
    EXPECT_EQ(LastError(), kBom);
    std::string reply;
    // "wrong" is not the session, so the handler answers nothing and records 101200. Reading the
    // last error does not clear it.
    HandleSetUploadInfo("wrong", "u", 1, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), kBom + "101200");
    EXPECT_EQ(LastError(), kBom + "101200");
}

struct TimeCase {
    const char* name;
    std::string timeServer;
    std::string lastError;
    win::SYSTEMTIME expected;  // wYear etc. after the call
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class SetTimeVerifyTest : public HandlersTest, public testing::WithParamInterface<TimeCase> {};

TEST_P(SetTimeVerifyTest, stores_fields_by_position_or_refuses_length) {
    const std::string id = OpenSession();
    // These marker values show which fields the call overwrites. wDayOfWeek 3 and wMilliseconds 7
    // are expected to stay as they are in every case.
    SelectedCert.referenceTime = {1999, 9, 3, 9, 9, 9, 9, 7};
    std::string reply;
    HandleSetTimeVerify(id, GetParam().timeServer, reply);
    const std::string& code = GetParam().lastError;
    EXPECT_EQ(LastErrorText.Text(), std::u16string(code.begin(), code.end()));
    // Only a success answers, with the mark and "0".
    EXPECT_EQ(reply, code == "0" ? kBom + "0" : "");
    const win::SYSTEMTIME& t = SelectedCert.referenceTime;
    const win::SYSTEMTIME& e = GetParam().expected;
    EXPECT_EQ(t.wYear, e.wYear);
    EXPECT_EQ(t.wMonth, e.wMonth);
    EXPECT_EQ(t.wDay, e.wDay);
    EXPECT_EQ(t.wHour, e.wHour);
    EXPECT_EQ(t.wMinute, e.wMinute);
    EXPECT_EQ(t.wSecond, e.wSecond);
    EXPECT_EQ(t.wDayOfWeek, 3);
    EXPECT_EQ(t.wMilliseconds, 7);
}

// timeServer must be exactly 14 bytes, YYYYMMDDhhmmss. "20240131235959" gives 2024, 1, 31, 23, 59,
// 59. A length of 13, 15 or 0 records 101201 and changes nothing. Within the right length, a field
// that is not digits reads as 0, so "AB" in the month slot gives month 0, and the other fields
// still parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimeVerifyTest,
    testing::Values(
        TimeCase{"full", "20240131235959", "0", {2024, 1, 3, 31, 23, 59, 59, 7}},
        TimeCase{"thirteen_bytes", "2024013123595", "101201", {1999, 9, 3, 9, 9, 9, 9, 7}},
        TimeCase{"fifteen_bytes", "202401312359590", "101201", {1999, 9, 3, 9, 9, 9, 9, 7}},
        TimeCase{"empty", "", "101201", {1999, 9, 3, 9, 9, 9, 9, 7}},
        TimeCase{"year_zero", "00000101000000", "0", {0, 1, 3, 1, 0, 0, 0, 7}},
        TimeCase{"letters_give_zero", "2024AB31235959", "0", {2024, 0, 3, 31, 23, 59, 59, 7}},
        // "Đ" is two bytes, so the pieces fall where the bytes are.
        TimeCase{"multibyte_by_position",
                 "2024\xC4\x90"
                 "31235959",
                 "0",
                 {2024, 0, 3, 31, 23, 59, 59, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlersTest, set_time_verify_without_session_changes_nothing) {
    SelectedCert.referenceTime.wYear = 2001;
    std::string reply;
    // With no session, even a valid time records 101200 and leaves the stored year as it was.
    HandleSetTimeVerify("", "20240131235959", reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastErrorText.Text(), u"101200");
    EXPECT_EQ(SelectedCert.referenceTime.wYear, 2001);
}

TEST_F(HandlersTest, set_upload_info_stores_values_as_given) {
    const std::string id = OpenSession();
    std::string reply;
    // Values are stored as given: the port and query stay in the URL, and a negative limit is
    // kept.
    HandleSetUploadInfo(id, "https://127.0.0.1:9/up?a=1", -5, reply);
    EXPECT_EQ(reply, kBom + "0");
    EXPECT_EQ(LastErrorText.Text(), u"0");
    EXPECT_EQ(Upload.uploadUrl, "https://127.0.0.1:9/up?a=1");
    EXPECT_EQ(Upload.sizeLimit, -5);

    // An empty URL overwrites the stored one, and a new session keeps it empty.
    HandleSetUploadInfo(id, "", 0, reply);
    EXPECT_EQ(Upload.uploadUrl, "");
    OpenSession();
    EXPECT_EQ(Upload.uploadUrl, "");
}

TEST_F(HandlersTest, set_upload_info_with_wrong_session_keeps_settings) {
    const std::string id = OpenSession();
    Upload.uploadUrl = "http://kept";
    std::string reply;
    // Each of these is refused: an empty string, the identifier with a trailing space, a string of
    // the same length in other characters, and two high bytes that are not an identifier.
    for (const std::string& wrong :
         {std::string(""), id + " ", std::string(id.size(), 'A'), std::string("\xFF\xFE")}) {
        HandleSetUploadInfo(wrong, "http://other", 7, reply);
        EXPECT_EQ(reply, "");
        EXPECT_EQ(LastErrorText.Text(), u"101200");
        EXPECT_EQ(Upload.uploadUrl, "http://kept");
    }
}

}  // namespace
