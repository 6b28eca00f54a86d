/*
 * Tests TElWinCertStorage and TElX509Certificate against a TestCertStore folder that is set as the
 * certificate store folder, with a ScriptedDialog answering the list and password prompts. Each
 * fixture test restricts the storage to the "MY" store and obtains certificates through Select, as
 * a user would. It then checks the verdicts and reasons Validate gives, or what the dialog was
 * asked. Validation is exercised over chain shapes and validity windows, and across changes to the
 * trust files, their modes, and a protected issuer file that only a Select opens. TearDown clears
 * the global settings again.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "ScriptedDialog.h"
#include "TestCertStore.h"
#include "kit/SBException.h"
#include "kit/x509/TElWinCertStorage.h"
#include "kit/x509/detail/NativeHandles.h"
#include "platform/win/system/TestEnvironment.h"
#include "support/ChildOutput.h"
#include "win/crypt32/Crypt32.h"
#include "win/ui/DialogProgram.h"
#include "win/ui/PasswordDialog.h"

using namespace certstore_test;

namespace {

// Copies the certificate's encoded bytes out of the context so that they can be compared with the
// store's DER.
std::vector<uint8_t> DerOf(win::PCCERT_CONTEXT context) {
    return std::vector<uint8_t>(context->pbCertEncoded,
                                context->pbCertEncoded + context->cbCertEncoded);
}

// The keep-or-drop rule of the file-signing certificate.
bool Kept(TSBCertificateValidity validity, TSBCertificateValidityReason reason) {
    // Compares raw numbers rather than named values; the validation test checks that this is true
    // exactly where the validity is cvOk.
    return validity == 0 && reason != 8;
}

class TElWinCertStorageTest : public ::testing::Test {
protected:
    // Points the global store folder, dialog program and password prompt at this test's objects.
    // The system stores are reset to "MY" alone between BeginUpdate and EndUpdate.
    void SetUp() override {
        win::SetCertStoreFolder(store.Folder().string());
        win::SetDialogProgram(dialog.Program());
        win::SetKeyPasswordPrompt(&win::AskPasswordDialog);
        storage.SystemStores().BeginUpdate();
        storage.SystemStores().Clear();
        storage.SystemStores().Add("MY");
        storage.SystemStores().EndUpdate();
    }
    void TearDown() override {
        // Clears the globals so that later tests do not see this test's folder or dialog.
        win::SetKeyPasswordPrompt(nullptr);
        win::SetDialogProgram("");
        win::SetCertStoreFolder("");
    }
    // The certificate as the kit holds it after a pick in the dialog.
    TElX509Certificate Picked(const std::string& name) {
        // Scripts the list dialog to return the certificate's thumbprint. If Select does not yield
        // exactly one certificate, the result is an empty certificate and the EXPECT reports the
        // name.
        TElMemoryCertStorage chosen;
        dialog.AnswerList(store.Thumbprint(name));
        EXPECT_TRUE(storage.Select(nullptr, chosen)) << name;
        return chosen.Count() == 1 ? *chosen.Certificates(0) : TElX509Certificate();
    }

    TestCertStore store;
    ScriptedDialog dialog;
    TElWinCertStorage storage;
};

TEST_F(TElWinCertStorageTest, validation_keeps_exactly_the_certificates_whose_chain_holds) {
    // Three issuers: one in "CA" as PEM without a key, a copy in "MY", and one in the folder
    // itself ("."), which no store covers, so whatever it issued has no known issuer.
    CertSpec intermediate = VietnameseSigner("intermediate");
    intermediate.subject = {{"C", "VN"}, {"CN", "Quillet Test Issuing CA"}};
    intermediate.isCa = true;
    intermediate.folder = "CA";
    intermediate.storage = Storage::PemWithoutKey;
    store.Add(intermediate);
    CertSpec personalIssuer = intermediate;
    personalIssuer.name = "personal-issuer";
    personalIssuer.subject = {{"C", "VN"}, {"CN", "Quillet Personal Issuer"}};
    personalIssuer.folder = "MY";
    store.Add(personalIssuer);
    CertSpec outsideIssuer = intermediate;
    outsideIssuer.name = "outside-issuer";
    outsideIssuer.subject = {{"CN", "Issuer outside every store"}};
    outsideIssuer.folder = ".";
    store.Add(outsideIssuer);

    const int64_t now = Now();
    struct Case {
        const char* name;
        int64_t notBefore, notAfter;
        std::string issuer;
        int64_t moment;
        TSBCertificateValidity validity;
        TSBCertificateValidityReason reason;
    };
    // "expired-then-valid" is checked five days back, inside its window from ten days ago to one
    // day ago. "good-asked-too-late" is checked two days ahead, past its end. A self-signed
    // certificate gets cvSelfSigned with vrUnknownCA, and Kept still drops it.
    const Case cases[] = {
        {"good", now - kDay, now + kDay, "root", now, cvOk, vrNone},
        {"through-ca-store", now - kDay, now + kDay, "intermediate", now, cvOk, vrNone},
        {"through-my-store", now - kDay, now + kDay, "personal-issuer", now, cvOk, vrNone},
        {"expired", now - 10 * kDay, now - kDay, "root", now, cvInvalid, vrExpired},
        {"expired-then-valid", now - 10 * kDay, now - kDay, "root", now - 5 * kDay, cvOk, vrNone},
        {"not-yet-valid", now + kDay, now + 10 * kDay, "root", now, cvInvalid, vrNotYetValid},
        {"good-asked-too-late", now - kDay, now + kDay, "root", now + 2 * kDay, cvInvalid,
         vrExpired},
        {"self-signed", now - kDay, now + kDay, "self", now, cvSelfSigned, vrUnknownCA},
        {"unknown-issuer", now - kDay, now + kDay, "outside-issuer", now, cvInvalid, vrUnknownCA},
    };
    // Every certificate is added before any is picked, so each Picked runs over the complete
    // store.
    for (const Case& c : cases) {
        CertSpec spec = VietnameseSigner(c.name);
        spec.notBefore = c.notBefore;
        spec.notAfter = c.notAfter;
        spec.issuer = c.issuer;
        store.Add(spec);
    }
    for (const Case& c : cases) {
        // reason starts as vrOther, so a Validate that never sets it fails the cvOk cases.
        TSBCertificateValidityReason reason = vrOther;
        const TSBCertificateValidity validity =
            storage.Validate(Picked(c.name), reason, 0, c.moment);
        EXPECT_EQ(validity, c.validity) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(Kept(validity, reason), c.validity == cvOk) << c.name;
    }
}

TEST_F(TElWinCertStorageTest, validation_without_stores_or_certificate_is_a_storage_error) {
    store.Add(VietnameseSigner("signer"));
    const TElX509Certificate signer = Picked("signer");
    TSBCertificateValidityReason reason = vrNone;
    // A default-constructed certificate is a storage error. So is a picked one once the store
    // folder is cleared, and Kept drops both.
    EXPECT_EQ(storage.Validate(TElX509Certificate(), reason, 0, Now()), cvStorageError);
    EXPECT_FALSE(Kept(cvStorageError, reason));
    win::SetCertStoreFolder("");
    EXPECT_EQ(storage.Validate(signer, reason, 0, Now()), cvStorageError);
    EXPECT_FALSE(Kept(cvStorageError, reason));
}

// The trust is kept between validations, but every change to its files
// shows at the next one: anchors added to and taken from ROOT, an
// intermediate taken from and put back into CA, and the system bundle
// (here the one SSL_CERT_FILE names) rewritten.
TEST_F(TElWinCertStorageTest, validation_follows_the_trust_files_while_running) {
    // other-root lives outside the stores until a step copies it into ROOT; the intermediate in
    // CA, issued by the store's root, is what chains member.
    const CertSpec otherRoot = RootOutsideTheStores("other-root", "Quillet Other Root");
    store.Add(otherRoot);
    CertSpec intermediate = otherRoot;
    intermediate.name = "intermediate";
    intermediate.subject = {{"C", "VN"}, {"CN", "Quillet Test Issuing CA"}};
    intermediate.issuer = "root";
    intermediate.folder = "CA";
    store.Add(intermediate);
    CertSpec guest = VietnameseSigner("guest");
    guest.issuer = "other-root";
    store.Add(guest);
    CertSpec member = VietnameseSigner("member");
    member.issuer = "intermediate";
    store.Add(member);
    const std::filesystem::path anchor = store.Folder() / "ROOT" / "other-root.pem";
    const std::filesystem::path issuer = store.CertificateFile("intermediate");
    const std::string issuerBytes = ReadFile(issuer);
    TempDir system;
    const std::filesystem::path bundle = system / "bundle.pem";
    WriteFile(bundle, "");
    // SSL_CERT_FILE names an empty bundle and SSL_CERT_DIR a missing folder, so no anchor of the
    // host can make guest trusted.
    ScopedEnv systemBundle("SSL_CERT_FILE", bundle.string());
    ScopedEnv systemFolder("SSL_CERT_DIR", (system / "none").string());

    struct Step {
        const char* name;
        std::function<void()> change;
        bool guestKept;
        bool memberKept;
    };
    // The steps run in order, each on the files the previous one left. The flags give the expected
    // Kept outcome for guest and for member after each change.
    const std::vector<Step> steps = {
        {"as made", [] {}, false, true},
        {"anchor added to ROOT",
         [&] { std::filesystem::copy_file(store.CertificateFile("other-root"), anchor); }, true,
         true},
        {"anchor removed from ROOT", [&] { std::filesystem::remove(anchor); }, false, true},
        {"intermediate removed from CA", [&] { std::filesystem::remove(issuer); }, false, false},
        {"intermediate back in CA", [&] { WriteFile(issuer, issuerBytes); }, false, true},
        {"anchor written into the system bundle",
         [&] { WriteFile(bundle, ReadFile(store.CertificateFile("other-root"))); }, true, true},
        {"system bundle emptied", [&] { WriteFile(bundle, ""); }, false, true},
    };
    // Both certificates are picked once, and the same objects are validated after every change.
    const TElX509Certificate guestCertificate = Picked("guest");
    const TElX509Certificate memberCertificate = Picked("member");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        TSBCertificateValidityReason reason = vrOther;
        TSBCertificateValidity validity = storage.Validate(guestCertificate, reason, 0, Now());
        EXPECT_EQ(Kept(validity, reason), step.guestKept);
        validity = storage.Validate(memberCertificate, reason, 0, Now());
        EXPECT_EQ(Kept(validity, reason), step.memberKept);
    }
}

// A member of the test PKI: issued by an issuing CA of the store "CA"
// (stored as `issuerStorage`), which the root of "ROOT" issued.
void AddIssuerAndMember(TestCertStore& store, Storage issuerStorage) {
    CertSpec issuer = VietnameseSigner("issuer");
    issuer.subject = {{"C", "VN"}, {"CN", "Quillet Test Issuing CA"}};
    issuer.isCa = true;
    issuer.folder = "CA";
    issuer.storage = issuerStorage;
    // The password is only used when the issuer is stored as a PKCS #12 file.
    issuer.password = "mật khẩu 1";
    store.Add(issuer);
    CertSpec member = VietnameseSigner("member");
    member.issuer = "issuer";
    store.Add(member);
}

// A trust read that left a file out is used once and not kept: here the
// issuing CA is a protected PKCS #12 file, which a validation never asks
// for, until a choice over its store opens it. Nothing changes on disk
// between the validations.
TEST_F(TElWinCertStorageTest, validation_reads_again_a_trust_that_left_a_file_out) {
    AddIssuerAndMember(store, Storage::Pkcs12Password);
    const TElX509Certificate member = Picked("member");
    const auto kept = [&] {
        TSBCertificateValidityReason reason = vrNone;
        const TSBCertificateValidity validity = storage.Validate(member, reason, 0, Now());
        return Kept(validity, reason);
    };
    // The password answer is ready from the start, yet validation never asks for it: two
    // validations drop member, and the dialog sees no --password call.
    dialog.AnswerPassword("mật khẩu 1");
    EXPECT_FALSE(kept());
    EXPECT_FALSE(kept());
    EXPECT_TRUE(dialog.CallsOf("--password").empty());

    // A second storage over "CA", with the list dialog cancelled. Select returns false, but
    // opening the store asks for the password once; after that, validations keep member without
    // asking again.
    TElWinCertStorage issuers;
    issuers.SystemStores().Add("CA");
    TElMemoryCertStorage none;
    dialog.AnswerList(std::nullopt);
    EXPECT_FALSE(issuers.Select(nullptr, none));
    EXPECT_EQ(dialog.CallsOf("--password").size(), 1u);
    EXPECT_TRUE(kept());
    EXPECT_TRUE(kept());
    EXPECT_EQ(dialog.CallsOf("--password").size(), 1u);
}

// What one validation of `member` after each mode of the issuing CA's file
// gave ('k' kept, 'd' dropped), run by a process of user nobody when the
// test runs as root (root reads any file whatever its mode); "skip" when
// that user cannot reach the store folder.
std::string KeptAfterEachMode(TestCertStore& store, TElWinCertStorage& storage,
                              const TElX509Certificate& member, const std::vector<mode_t>& modes) {
    // The lambda runs in the process that ChildOutput starts, so the change of user stays out of
    // the test process.
    return ChildOutput([&]() -> std::string {
        if (getuid() == 0) {
            std::error_code error;
            (void)!lchown(store.Folder().c_str(), kNobody, kNobody);
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(store.Folder(), error)) {
                (void)!lchown(entry.path().c_str(), kNobody, kNobody);
            }
            // setgid comes before setuid, because once the user is nobody it can no longer change
            // its group.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return "setuid failed";
        }
        if (access(store.Folder().c_str(), R_OK | X_OK) != 0) return "skip";
        std::string outcome;
        for (const mode_t mode : modes) {
            // Each mode is applied to the issuer's file before one validation: 0 takes away every
            // read permission and 0644 gives it back.
            if (chmod(store.CertificateFile("issuer").c_str(), mode) != 0) return "chmod failed";
            TSBCertificateValidityReason reason = vrNone;
            const TSBCertificateValidity validity = storage.Validate(member, reason, 0, Now());
            outcome += Kept(validity, reason) ? 'k' : 'd';
        }
        return outcome;
    });
}

// The trust notices a new mode of its files: an issuing CA made unreadable
// is gone at the next validation, and back once it is readable again, with
// no other change to the file.
TEST_F(TElWinCertStorageTest, validation_follows_the_mode_of_the_trust_files) {
    AddIssuerAndMember(store, Storage::PemWithoutKey);
    TempDir system;
    WriteFile(system / "bundle.pem", "");
    ScopedEnv systemBundle("SSL_CERT_FILE", (system / "bundle.pem").string());
    ScopedEnv systemFolder("SSL_CERT_DIR", (system / "none").string());
    const TElX509Certificate member = Picked("member");
    // Five modes alternate between readable and unreadable, so "kdkdk" means kept, dropped, kept,
    // dropped, kept.
    const std::string outcome = KeptAfterEachMode(store, storage, member, {0644, 0, 0644, 0, 0644});
    if (outcome == "skip") GTEST_SKIP() << "user nobody cannot reach " << store.Folder();
    EXPECT_EQ(outcome, "kdkdk");
}

TEST_F(TElWinCertStorageTest, dialog_lists_certificates_with_usable_keys_and_copies_the_key) {
    // Three certificates: one with a key, a PEM without a key, and an RSA PKCS #12 file behind a
    // password. Only the two with keys are expected in the list.
    store.Add(VietnameseSigner("with-key"));
    CertSpec bare = VietnameseSigner("without-key");
    bare.storage = Storage::PemWithoutKey;
    store.Add(bare);
    CertSpec protectedFile = VietnameseSigner("protected");
    protectedFile.storage = Storage::Pkcs12Password;
    protectedFile.keyType = KeyType::Rsa;
    protectedFile.password = "bí mật";
    store.Add(protectedFile);
    dialog.AnswerPassword("bí mật");

    TElMemoryCertStorage chosen;
    dialog.AnswerList(store.Thumbprint("protected"));
    ASSERT_TRUE(storage.Select(nullptr, chosen));
    ASSERT_EQ(chosen.Count(), 1);
    const TElX509Certificate& certificate = *chosen.Certificates(0);
    ASSERT_TRUE(certificate.PrivateKeyExists());
    // X509_check_private_key returns 1 when the key matches the certificate, which shows the key
    // was copied along with it.
    EXPECT_EQ(X509_check_private_key(NativeCertificate(certificate), NativePrivateKey(certificate)),
              1);
    EXPECT_EQ(DerOf(certificate.CertHandle()), store.Der("protected"));

    const auto lists = dialog.CallsOf("--list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(OptionValue(lists[0], "--title"), "Select Certificate");
    std::vector<std::string> listed;
    // Column 3 of each listed row is the thumbprint; protected is expected before with-key.
    for (const auto& row : ListRows(lists[0])) listed.push_back(row.at(3));
    EXPECT_EQ(listed, (std::vector<std::string>{store.Thumbprint("protected"),
                                                store.Thumbprint("with-key")}));
    // Exactly one password prompt, the one for the protected file.
    EXPECT_EQ(dialog.CallsOf("--password").size(), 1u);
}

TEST_F(TElWinCertStorageTest, dialog_that_picks_nothing_leaves_the_target_alone) {
    store.Add(VietnameseSigner("signer"));
    TElMemoryCertStorage chosen;
    // nullopt answers the list without a choice. A dialog program that does not exist also ends in
    // false, and chosen stays empty both times.
    dialog.AnswerList(std::nullopt);
    EXPECT_FALSE(storage.Select(nullptr, chosen));
    EXPECT_EQ(chosen.Count(), 0);
    win::SetDialogProgram("/nonexistent/zenity");
    EXPECT_FALSE(storage.Select(nullptr, chosen));
    EXPECT_EQ(chosen.Count(), 0);
}

TEST_F(TElWinCertStorageTest, dialog_over_a_store_that_cannot_open_raises_the_kit_exception) {
    // With no store folder, Select throws before any dialog starts.
    win::SetCertStoreFolder("");
    TElMemoryCertStorage chosen;
    EXPECT_THROW(storage.Select(nullptr, chosen), SBException);
    EXPECT_TRUE(dialog.Calls().empty());
}

TEST(TElX509CertificateContextTest, carries_the_windows_context_of_what_it_holds) {
    TestCertStore store;
    CertSpec other = VietnameseSigner("other");
    store.Add(VietnameseSigner("signer"));
    store.Add(other);
    TElX509Certificate certificate;
    // A default certificate carries no context.
    EXPECT_EQ(certificate.CertHandle(), nullptr);
    ASSERT_EQ(certificate.LoadFromFileAuto(store.CertificateFile("signer").string(), ""), 0);
    win::PCCERT_CONTEXT context = certificate.CertHandle();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(DerOf(context), store.Der("signer"));
    EXPECT_EQ(context->pCertInfo->SerialNumber.cbData, 2u);
    // The copy shares the same context pointer. Loading another file into the original afterwards
    // leaves the copy on the first certificate.
    const TElX509Certificate copy = certificate;
    EXPECT_EQ(copy.CertHandle(), context);
    ASSERT_EQ(certificate.LoadFromFileAuto(store.CertificateFile("other").string(), ""), 0);
    EXPECT_EQ(DerOf(certificate.CertHandle()), store.Der("other"));
    EXPECT_EQ(DerOf(copy.CertHandle()), store.Der("signer"));
}

}  // namespace
