/*
 * Checks that TElX509Certificate's automatic loaders return the expected error number for each
 * shape of input file, and that TElMemoryCertStorage adds, counts and removes loaded certificates.
 * A suite-level fixture runs openssl to write an RSA certificate with its key in PEM, DER, PKCS #8
 * and traditional forms, plain and encrypted. It also writes an unrelated EC pair and several
 * malformed inputs into one temporary folder, and every test reads those files by name.
 * Parameterised tables drive the certificate and key loads. Standalone tests cover the order of
 * loads: key before certificate, a failed load after a good one, and copying into storage.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "kit/SBException.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "kit/x509/TElX509Certificate.h"
#include "kit/x509/detail/NativeHandles.h"
#include "support/TestCertificates.h"

using test_certificates::TempFolder;

namespace {

// The openssl commands encrypt keys with this password and the key cases decrypt with it. It holds
// a space, so the setup wraps it in single quotes inside the shell command.
constexpr char kPassword[] = "s3cret pass";

// One certificate with its key in every encoding the loaders accept, plus a
// second, unrelated key; made once for the whole suite.
class X509Files : public ::testing::Test {
protected:
    // gtest calls this once for each test suite built on the fixture: CertificateLoad, KeyLoad and
    // X509Files. The files are therefore generated again for each suite, and TearDownTestSuite
    // removes them between suites.
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        // Builds the openssl argument pass:'<password>'. The single quotes keep the space from
        // splitting it into two shell words.
        const std::string pass = std::string("pass:'") + kPassword + "'";
        // The steps are chained with &&, so the first failing step stops the rest and Run reports
        // the whole command. combined.pem is the certificate followed by its PKCS #8 key.
        // broken.pem has a valid PEM frame around a body that is not a certificate. empty.pem has
        // zero bytes. folder.pem is a directory, so opening it as a file fails.
        test_certificates::Run(
            "cd '" + Dir() +
            "' && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.p8.pem"
            " && openssl req -x509 -new -key rsa.p8.pem -subj /CN=test -days 1 -out cert.pem"
            " && openssl x509 -in cert.pem -outform DER -out cert.der"
            " && openssl rsa -in rsa.p8.pem -traditional -out rsa.trad.pem"
            " && openssl rsa -in rsa.p8.pem -traditional -aes256 -passout " +
            pass +
            " -out rsa.trad.enc.pem"
            " && openssl pkcs8 -topk8 -in rsa.p8.pem -v2 aes-256-cbc -passout " +
            pass +
            " -out rsa.p8.enc.pem"
            " && openssl pkcs8 -topk8 -in rsa.p8.pem -nocrypt -outform DER -out rsa.p8.der"
            " && openssl pkcs8 -topk8 -in rsa.p8.pem -v2 aes-256-cbc -passout " +
            pass +
            " -outform DER -out rsa.p8.enc.der"
            " && openssl rsa -in rsa.p8.pem -traditional -outform DER -out rsa.trad.der"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.p8.pem"
            " && openssl req -x509 -new -key ec.p8.pem -subj /CN=ec -days 1 -out ec.cert.pem"
            " && openssl ec -in ec.p8.pem -out ec.trad.pem"
            " && cat cert.pem rsa.p8.pem > combined.pem"
            " && printf 'not a certificate' > garbage.bin"
            " && printf '%s\\n' '-----BEGIN CERTIFICATE-----' 'AAAA' '-----END CERTIFICATE-----' > "
            "broken.pem"
            " && : > empty.pem && mkdir folder.pem");
    }
    // Deleting the folder removes every generated file. Resetting the pointer lets the next
    // suite's SetUpTestSuite start from nothing.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Dir() { return folder_->Path().string(); }
    static std::string File(const std::string& name) { return folder_->File(name); }

    // Static because gtest's suite hooks are static and every test object of a suite must reach
    // the same files.
    static TempFolder* folder_;
};

TempFolder* X509Files::folder_ = nullptr;

// name becomes the test's suffix; expected is an x509Error value, where 0 means the load
// succeeded.
struct CertificateCase {
    const char* name;
    const char* file;
    int expected;
};

class CertificateLoad : public X509Files, public ::testing::WithParamInterface<CertificateCase> {};

// A load counts as successful exactly when the error number is 0, and Loaded() and the native
// handle must agree with that. For example, folder.pem must give x509ErrorCannotReadFile rather
// than x509ErrorInvalidData, and rsa.p8.der, a valid key, must be refused as certificate data.
TEST_P(CertificateLoad, gives_the_expected_error_number) {
    TElX509Certificate certificate;
    EXPECT_EQ(certificate.LoadFromFileAuto(File(GetParam().file), ""), GetParam().expected);
    EXPECT_EQ(certificate.Loaded(), GetParam().expected == 0);
    // The native handle must be null after any failed load into a fresh object, so a failure
    // leaves nothing half-built.
    EXPECT_EQ(NativeCertificate(certificate) != nullptr, GetParam().expected == 0);
}

// The lambda names each instance after its case, so a failure reads as .../pem or .../broken_pem
// instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Files, CertificateLoad,
    ::testing::Values(CertificateCase{"pem", "cert.pem", x509ErrorNone},
                      CertificateCase{"der", "cert.der", x509ErrorNone},
                      CertificateCase{"pem_with_key_after_it", "combined.pem", x509ErrorNone},
                      CertificateCase{"missing_file", "no-such.crt", x509ErrorCannotReadFile},
                      CertificateCase{"folder", "folder.pem", x509ErrorCannotReadFile},
                      CertificateCase{"empty_file", "empty.pem", x509ErrorInvalidData},
                      CertificateCase{"garbage", "garbage.bin", x509ErrorInvalidData},
                      CertificateCase{"broken_pem", "broken.pem", x509ErrorInvalidData},
                      CertificateCase{"key_is_no_certificate", "rsa.p8.der", x509ErrorInvalidData}),
    [](const auto& info) { return std::string(info.param.name); });

// password is passed to the key loader. The pkcs8_pem_ignores_a_password case shows that an
// unencrypted key loads even when a password is given.
struct KeyCase {
    const char* name;
    const char* file;
    const char* password;
    int expected;
};

class KeyLoad : public X509Files, public ::testing::WithParamInterface<KeyCase> {};

// The certificate is loaded first so that the key can be checked against it: ec.p8.pem parses as a
// key but gives x509ErrorKeyMismatch. On a fresh object a failed key load must leave no key
// behind.
TEST_P(KeyLoad, gives_the_expected_error_number_and_matches_the_certificate) {
    TElX509Certificate certificate;
    ASSERT_EQ(certificate.LoadFromFileAuto(File("cert.pem"), ""), 0);
    EXPECT_EQ(certificate.LoadKeyFromFileAuto(File(GetParam().file), GetParam().password),
              GetParam().expected);
    EXPECT_EQ(certificate.PrivateKeyExists(), GetParam().expected == 0);
}

// Both a wrong password and an empty password on an encrypted key give x509ErrorInvalidPassword,
// not invalid data. combined.pem shows that the key loader passes over a leading certificate
// block, while cert.pem alone is refused as a key.
INSTANTIATE_TEST_SUITE_P(
    Files, KeyLoad,
    ::testing::Values(
        KeyCase{"pkcs8_pem", "rsa.p8.pem", "", x509ErrorNone},
        KeyCase{"pkcs8_pem_ignores_a_password", "rsa.p8.pem", "unused", x509ErrorNone},
        KeyCase{"traditional_pem", "rsa.trad.pem", "", x509ErrorNone},
        KeyCase{"encrypted_traditional_pem", "rsa.trad.enc.pem", kPassword, x509ErrorNone},
        KeyCase{"encrypted_pkcs8_pem", "rsa.p8.enc.pem", kPassword, x509ErrorNone},
        KeyCase{"pkcs8_der", "rsa.p8.der", "", x509ErrorNone},
        KeyCase{"encrypted_pkcs8_der", "rsa.p8.enc.der", kPassword, x509ErrorNone},
        KeyCase{"traditional_der", "rsa.trad.der", "", x509ErrorNone},
        KeyCase{"key_after_certificate_in_one_pem", "combined.pem", "", x509ErrorNone},
        KeyCase{"wrong_password_traditional", "rsa.trad.enc.pem", "wrong",
                x509ErrorInvalidPassword},
        KeyCase{"wrong_password_pkcs8", "rsa.p8.enc.pem", "wrong", x509ErrorInvalidPassword},
        KeyCase{"empty_password_pkcs8_der", "rsa.p8.enc.der", "", x509ErrorInvalidPassword},
        KeyCase{"key_of_another_certificate", "ec.p8.pem", "", x509ErrorKeyMismatch},
        KeyCase{"missing_file", "no-such.key", "", x509ErrorCannotReadFile},
        KeyCase{"certificate_is_no_key", "cert.pem", "", x509ErrorInvalidData},
        KeyCase{"garbage", "garbage.bin", "", x509ErrorInvalidData}),
    [](const auto& info) { return std::string(info.param.name); });

// ec.trad.pem is the key of ec.cert.pem, yet loading that certificate afterwards still drops it. A
// key is kept only if it was loaded after the certificate it belongs with.
TEST_F(X509Files, key_loads_without_a_certificate_and_reloading_the_certificate_drops_it) {
    TElX509Certificate certificate;
    ASSERT_EQ(certificate.LoadKeyFromFileAuto(File("ec.trad.pem"), ""), 0);
    EXPECT_TRUE(certificate.PrivateKeyExists());
    EXPECT_FALSE(certificate.Loaded());
    ASSERT_EQ(certificate.LoadFromFileAuto(File("ec.cert.pem"), ""), 0);
    EXPECT_FALSE(certificate.PrivateKeyExists());
}

// Both loaders must replace their state only on success. A garbage certificate and a key of
// another pair each fail, and the earlier certificate handle and key stay in place.
TEST_F(X509Files, failed_load_keeps_what_was_loaded) {
    TElX509Certificate certificate;
    ASSERT_EQ(certificate.LoadFromFileAuto(File("cert.pem"), ""), 0);
    ASSERT_EQ(certificate.LoadKeyFromFileAuto(File("rsa.p8.pem"), ""), 0);
    // The check compares pointer identity, so even an equal but newly built certificate would fail
    // it.
    x509_st* before = NativeCertificate(certificate);
    EXPECT_NE(certificate.LoadFromFileAuto(File("garbage.bin"), ""), 0);
    EXPECT_NE(certificate.LoadKeyFromFileAuto(File("ec.p8.pem"), ""), 0);
    EXPECT_EQ(NativeCertificate(certificate), before);
    EXPECT_TRUE(certificate.PrivateKeyExists());
}

// Add(rsa) stores the certificate with its key, and Add(ec, false) stores it without one while the
// caller's object keeps its key. The stored entries report the same native handles as the
// originals.
TEST_F(X509Files, storage_adds_counts_and_removes_with_or_without_keys) {
    TElX509Certificate rsa;
    ASSERT_EQ(rsa.LoadFromFileAuto(File("cert.pem"), ""), 0);
    ASSERT_EQ(rsa.LoadKeyFromFileAuto(File("rsa.p8.pem"), ""), 0);
    TElX509Certificate ec;
    ASSERT_EQ(ec.LoadFromFileAuto(File("ec.cert.pem"), ""), 0);
    ASSERT_EQ(ec.LoadKeyFromFileAuto(File("ec.p8.pem"), ""), 0);

    TElMemoryCertStorage storage;
    EXPECT_EQ(storage.Count(), 0);
    storage.Add(rsa);
    storage.Add(ec, false);
    ASSERT_EQ(storage.Count(), 2);
    EXPECT_EQ(NativeCertificate(*storage.Certificates(0)), NativeCertificate(rsa));
    EXPECT_TRUE(storage.Certificates(0)->PrivateKeyExists());
    EXPECT_EQ(NativeCertificate(*storage.Certificates(1)), NativeCertificate(ec));
    EXPECT_FALSE(storage.Certificates(1)->PrivateKeyExists());
    EXPECT_TRUE(ec.PrivateKeyExists()) << "the caller's certificate keeps its key";

    // Removing index 0 shifts the ec entry down to index 0.
    storage.Remove(0);
    ASSERT_EQ(storage.Count(), 1);
    EXPECT_EQ(NativeCertificate(*storage.Certificates(0)), NativeCertificate(ec));
    // Valid indexes run from 0 to Count() - 1, which is only 0 here, so 1, -1 and Remove(5) throw.
    // Adding a certificate that was never loaded throws as well.
    EXPECT_THROW(storage.Certificates(1), SBException);
    EXPECT_THROW(storage.Certificates(-1), SBException);
    EXPECT_THROW(storage.Remove(5), SBException);
    EXPECT_THROW(storage.Add(TElX509Certificate()), SBException);
}

}  // namespace
