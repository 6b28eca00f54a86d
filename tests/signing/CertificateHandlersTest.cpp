/*
 * Tests the certificate-choosing handler and the detail handlers that read the resulting
 * selection. Each test scripts the fixture's list dialog with a thumbprint, or with no answer to
 * act as a cancel, and then calls `HandleGetCertificate`. It then checks the reply, the recorded
 * last error, and the shared `SelectedCert` state, which holds the certificate, its store and the
 * detail texts. The detail, thumbprint and validity handlers only see a certificate once
 * `HandleGetCertificate` has put one into `SelectedCert`, so every test picks before it reads. The
 * rest of the selection then depends on which guard refused the call.
 */
#include "SigningFixture.h"
#include "signing/CertificateHandlers.h"

using namespace certstore_test;

namespace {

class CertificateHandlersTest : public SigningFixture {
protected:
    // Every test starts with a valid "signer" certificate that has a key, on top of what the base
    // fixture prepares.
    void SetUp() override {
        SigningFixture::SetUp();
        store.Add(VietnameseSigner("signer"));
    }
    // A signer valid from `notBefore` to `notAfter`, with or without a key.
    void AddSigner(const std::string& name, int64_t notBefore, int64_t notAfter, bool withKey) {
        CertSpec spec = VietnameseSigner(name);
        spec.notBefore = notBefore;
        spec.notAfter = notAfter;
        spec.storage = withKey ? Storage::PemWithKey : Storage::PemWithoutKey;
        store.Add(spec);
    }
    // Scripts the dialog to answer with the named certificate's thumbprint, then runs the handler.
    // The reply is empty when the choice is refused.
    std::string Pick(const std::string& name, const std::string& session = kSession) {
        dialog.AnswerList(store.Thumbprint(name));
        std::string reply;
        HandleGetCertificate(session, reply);
        return reply;
    }
    // Reads column 3 (the thumbprint) of every row of the most recent "--list" dialog call. It
    // returns an empty vector when no list dialog was shown.
    std::vector<std::string> ListedThumbprints() {
        std::vector<std::string> listed;
        const auto lists = dialog.CallsOf("--list");
        if (lists.empty()) return listed;
        for (const auto& row : ListRows(lists.back())) listed.push_back(row.at(3));
        return listed;
    }
};

// The displayed validity times are seven hours ahead of the UTC values in the comments. The expiry
// therefore rolls over into the next day and year.
TEST_F(CertificateHandlersTest, chosen_certificate_is_answered_with_its_details) {
    CertSpec spec = VietnameseSigner("dated");
    spec.notBefore = 1457334300;  // 2016-03-07 07:05 UTC
    spec.notAfter = 1514764740;   // 2017-12-31 23:59 UTC
    spec.storage = Storage::PemWithoutKey;
    // The leading zero byte is kept in the serial text, and the digits come out lowercase: {0x00,
    // 0x9F, 0x01} gives "009f01".
    spec.serial = {0x00, 0x9F, 0x01};
    store.Add(spec);
    // The reference time falls inside the certificate's validity, so the choice is accepted even
    // though that window may be long past.
    SelectedCert.referenceTime = win::SYSTEMTIME{2017, 6, 0, 1, 0, 0, 0, 0};

    EXPECT_EQ(Pick("dated"), Bom(Base64(store.Der("dated"))));
    EXPECT_EQ(SelectedDer(), store.Der("dated"));
    EXPECT_NE(SelectedCert.store, nullptr);
    const auto details = Details();
    EXPECT_EQ(details[0], "009f01");
    EXPECT_EQ(details[1], "Nguyễn Văn Đức");
    // `rfind` with start position 0 matches only at the beginning, so this checks that the
    // distinguished name starts with the CN.
    EXPECT_EQ(details[2].rfind("CN=Nguyễn Văn Đức, ", 0), 0u) << details[2];
    EXPECT_NE(details[2].find("CMND:012345678"), std::string::npos) << details[2];
    EXPECT_NE(details[2].find("MST:0101234567"), std::string::npos) << details[2];
    EXPECT_NE(details[2].find("O=Công ty TNHH Quillet, L=Hoàn Kiếm, S=Hà Nội"), std::string::npos)
        << details[2];
    EXPECT_EQ(details[2].substr(details[2].size() - 6), ", C=VN");
    EXPECT_EQ(details[3], "Quillet Test Root CA");
    EXPECT_EQ(details[4], "03/07/2016  14:05");
    EXPECT_EQ(details[5], "01/01/2018  06:59");
    EXPECT_EQ(LastError(), "");

    // Each detail handler must answer with the same text the selection holds, behind a byte-order
    // mark.
    const std::vector<std::pair<int (*)(std::string&), std::string>> endpoints = {
        {&HandleGetCertSNB, details[0]},       {&HandleGetCertCN, details[1]},
        {&HandleGetCertDN, details[2]},        {&HandleGetCertIssuer, details[3]},
        {&HandleGetCertValidDate, details[4]}, {&HandleGetCertExpireDate, details[5]}};
    for (const auto& [handler, text] : endpoints) {
        std::string reply;
        handler(reply);
        EXPECT_EQ(reply, Bom(text));
    }
}

// Of the three extra signers, only the expired one without a key appears in the list. The expected
// list is exactly that certificate and "signer", in this order.
TEST_F(CertificateHandlersTest, dialog_lists_usable_keys_valid_now_and_certificates_without_key) {
    const int64_t now = Now();
    AddSigner("expired-with-key", now - 10 * kDay, now - kDay, true);
    AddSigner("expired-without-key", now - 10 * kDay, now - kDay, false);
    AddSigner("future-with-key", now + kDay, now + 10 * kDay, true);
    // No answer means the dialog is cancelled. This test only looks at what the dialog was
    // offered.
    dialog.AnswerList(std::nullopt);
    std::string reply;
    HandleGetCertificate(kSession, reply);
    const auto listed = ListedThumbprints();
    EXPECT_EQ(listed, (std::vector<std::string>{store.Thumbprint("expired-without-key"),
                                                store.Thumbprint("signer")}));
    const auto lists = dialog.CallsOf("--list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(OptionValue(lists[0], "--title"), "Select Certificate");
}

TEST_F(CertificateHandlersTest, validity_test_uses_the_reference_time_or_now) {
    const int64_t now = Now();
    AddSigner("expired", now - 400 * kDay, now - 30 * kDay, false);
    struct Case {
        const char* what;
        win::SYSTEMTIME reference;
        std::string certificate;
        bool accepted;
    };
    // Builds a reference day 200 days back, at noon UTC. That lies inside the "expired"
    // certificate's window, which runs from 400 to 30 days ago.
    std::tm past{};
    const std::time_t pastSeconds = static_cast<std::time_t>(now - 200 * kDay);
    gmtime_r(&pastSeconds, &past);
    const win::SYSTEMTIME withinExpired{static_cast<win::WORD>(past.tm_year + 1900),
                                        static_cast<win::WORD>(past.tm_mon + 1),
                                        0,
                                        static_cast<win::WORD>(past.tm_mday),
                                        12,
                                        0,
                                        0,
                                        0};
    // An all-zero reference, a month of 13 and a year of 0 all fall back to the current time. In
    // those cases the outcome is decided by validity now.
    const Case cases[] = {
        {"now, valid", win::SYSTEMTIME{}, "signer", true},
        {"now, expired", win::SYSTEMTIME{}, "expired", false},
        {"reference within the expired one", withinExpired, "expired", true},
        {"reference after the end of validity", win::SYSTEMTIME{2099, 1, 0, 1, 0, 0, 0, 0},
         "signer", false},
        {"reference that is no time counts as now", win::SYSTEMTIME{2016, 13, 0, 1, 0, 0, 0, 0},
         "signer", true},
        {"year 0 counts as now", win::SYSTEMTIME{0, 1, 0, 1, 0, 0, 0, 0}, "expired", false},
    };
    for (const Case& c : cases) {
        SelectedCert.referenceTime = c.reference;
        // The error is cleared before each case so that an accepted pick can be told apart from an
        // error left over from the previous case.
        LastErrorText.Clear();
        const std::string reply = Pick(c.certificate);
        if (c.accepted) {
            EXPECT_EQ(reply, Bom(Base64(store.Der(c.certificate)))) << c.what;
            EXPECT_FALSE(DetailsEmpty()) << c.what;
        } else {
            EXPECT_EQ(reply, "") << c.what;
            EXPECT_EQ(LastError(), "100104") << c.what;
            EXPECT_EQ(SelectedCert.certificate, nullptr) << c.what;
            EXPECT_EQ(SelectedCert.store, nullptr) << c.what;
            EXPECT_TRUE(DetailsEmpty()) << c.what;
        }
    }
}

// A cancel drops the chosen certificate and its details, but the store stays open. The next pick
// still works against it.
TEST_F(CertificateHandlersTest, cancelled_dialog_keeps_the_store_open_until_the_next_call) {
    ASSERT_NE(Pick("signer"), "");
    dialog.AnswerList(std::nullopt);
    std::string reply;
    HandleGetCertificate(kSession, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100100");
    EXPECT_EQ(SelectedCert.certificate, nullptr);
    EXPECT_NE(SelectedCert.store, nullptr);
    EXPECT_TRUE(DetailsEmpty());
    EXPECT_EQ(Pick("signer"), Bom(Base64(store.Der("signer"))));
}

// The settings are swapped twice within one scope. `emplace` destroys the first `ScopedSettings`
// before it installs the second.
TEST_F(CertificateHandlersTest, no_dialog_program_or_no_store_folder_chooses_nothing) {
    TAgentSettings settings = Settings();
    settings.dialogProgram = "/nonexistent/zenity";
    std::optional<ScopedSettings> swapped(std::in_place, settings);
    EXPECT_EQ(Pick("signer"), "");
    EXPECT_EQ(LastError(), "100100");
    settings.dialogProgram = dialog.Program();
    // When the store folder is actually a file, the handler gives up before showing any dialog.
    settings.storeDir = (store.Folder() / "MY" / "signer.pem").string();  // a file, not a folder
    swapped.emplace(settings);
    LastErrorText.Clear();
    EXPECT_EQ(Pick("signer"), "");
    EXPECT_EQ(LastError(), "100100");
    EXPECT_EQ(SelectedCert.store, nullptr);
    // The scripted dialog recorded no call in either half of the test.
    EXPECT_TRUE(dialog.Calls().empty());
}

// Each refused session also releases the certificate, store and details chosen earlier. The last
// value shows that even a trailing space makes the session differ.
TEST_F(CertificateHandlersTest, wrong_session_releases_the_previous_choice_first) {
    ASSERT_NE(Pick("signer"), "");
    for (const std::string& session :
         {std::string(""), std::string("00112233445566778899AABBCCDDEEFF"),
          std::string(kSession) + " "}) {
        EXPECT_EQ(Pick("signer", session), "");
        EXPECT_EQ(LastError(), "100103");
        EXPECT_EQ(SelectedCert.certificate, nullptr);
        EXPECT_EQ(SelectedCert.store, nullptr);
        EXPECT_TRUE(DetailsEmpty());
    }
    // The right session identifier is refused once its expiry lies one second in the past.
    Session.expiry = static_cast<int64_t>(std::time(nullptr)) - 1;
    EXPECT_EQ(Pick("signer"), "");
    EXPECT_EQ(LastError(), "100103");
}

// Without a selection, the thumbprint handler answers nothing.
TEST_F(CertificateHandlersTest, thumbprint_of_the_selected_certificate) {
    std::string reply;
    HandleGetThumprint(kSession, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100100");

    ASSERT_NE(Pick("signer"), "");
    HandleGetThumprint("wrong", reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100103");
    EXPECT_FALSE(DetailsEmpty());  // the guard leaves the selection alone

    // A successful thumbprint reply leaves the previously recorded error unchanged rather than
    // clearing it.
    LastErrorText.Set(u"earlier");
    HandleGetThumprint(kSession, reply);
    EXPECT_EQ(reply, Bom(store.Thumbprint("signer")));
    EXPECT_EQ(LastError(), "earlier");
}

// The stale detail texts are emptied when the thumbprint handler finds no selection.
TEST_F(CertificateHandlersTest, thumbprint_without_selection_empties_the_details) {
    SelectedCert.serialText.Set(u"stale");
    SelectedCert.notAfterText.Set(u"stale");
    std::string reply;
    HandleGetThumprint(kSession, reply);
    EXPECT_EQ(LastError(), "100100");
    EXPECT_TRUE(DetailsEmpty());
}

// With no selection, each detail handler answers only the UTF-8 byte-order mark, and none of them
// records an error.
TEST_F(CertificateHandlersTest, details_without_selection_answer_the_mark_alone) {
    for (auto handler : {&HandleGetCertSNB, &HandleGetCertCN, &HandleGetCertDN,
                         &HandleGetCertIssuer, &HandleGetCertValidDate, &HandleGetCertExpireDate}) {
        std::string reply;
        handler(reply);
        EXPECT_EQ(reply, "\xEF\xBB\xBF");
    }
    EXPECT_EQ(LastError(), "");
}

}  // namespace
