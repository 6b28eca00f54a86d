#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Pkcs12DecodeCounter.h"
#include "TestCertStore.h"
#include "win/crypt32/Crypt32.h"
#include "win/crypt32/NativeKey.h"

using namespace certstore_test;

namespace {

// The DER of every certificate of a store, in listing order.
std::vector<std::vector<uint8_t>> Listing(win::HCERTSTORE store) {
    std::vector<std::vector<uint8_t>> listed;
    win::PCCERT_CONTEXT context = nullptr;
    while ((context = win::CertEnumCertificatesInStore(store, context)) != nullptr) {
        listed.emplace_back(context->pbCertEncoded,
                            context->pbCertEncoded + context->cbCertEncoded);
    }
    return listed;
}

win::PCCERT_CONTEXT ContextOf(const std::vector<uint8_t>& der) {
    return win::CertCreateCertificateContext(win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING,
                                             der.data(), static_cast<win::DWORD>(der.size()));
}

// Acquires and releases the key; the outcome.
bool KeyAcquirable(const std::vector<uint8_t>& der, win::DWORD flags = 0) {
    win::PCCERT_CONTEXT context = ContextOf(der);
    win::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    win::BOOL callerFrees = FALSE;
    const win::BOOL acquired = win::CryptAcquireCertificatePrivateKey(context, flags, nullptr, &key,
                                                                      nullptr, &callerFrees);
    if (acquired) {
        EXPECT_NE(win::NativeKeyOfHandle(key), nullptr);
        EXPECT_TRUE(callerFrees);
        win::CryptReleaseContext(key, 0);
    }
    win::CertFreeCertificateContext(context);
    return acquired != FALSE;
}

// How a test opens a store: as every opening does, or for the user's choice
// of a certificate, the one opening that asks for passwords.
enum class Opening { Silent, ToChoose };

// Opens "MY" once so that the store learns where the keys are.
std::vector<std::vector<uint8_t>> OpenMy(Opening opening = Opening::Silent) {
    win::HCERTSTORE store = opening == Opening::ToChoose ? win::CertOpenSystemStoreToChoose(u"MY")
                                                         : win::CertOpenSystemStoreW(0, u"MY");
    EXPECT_NE(store, nullptr);
    auto listed = Listing(store);
    EXPECT_TRUE(win::CertCloseStore(store, 0));
    return listed;
}

class CertStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetCertStoreFolder(store.Folder().string());
        win::SetKeyPasswordPrompt([this](const std::string& text) -> std::optional<std::string> {
            prompts.push_back(text);
            return answer;
        });
    }
    void TearDown() override {
        win::SetKeyPasswordPrompt(nullptr);
        win::SetCertStoreFolder("");
    }
    CertSpec Spec(const std::string& name, Storage storage, KeyType type = KeyType::Ec) {
        CertSpec spec = VietnameseSigner(name);
        spec.storage = storage;
        spec.keyType = type;
        spec.password = "mật khẩu 1";
        return spec;
    }

    TestCertStore store;
    std::vector<std::string> prompts;
    std::optional<std::string> answer;
};

TEST_F(CertStoreTest, lists_every_certificate_file_in_name_order) {
    store.Add(Spec("b-der", Storage::DerWithKey, KeyType::Rsa));
    store.Add(Spec("a-pem", Storage::PemWithKey));
    store.Add(Spec("c-p12", Storage::Pkcs12));
    store.Add(Spec("d-nokey", Storage::PemWithoutKey));
    std::ofstream(store.Folder() / "MY" / "notes.txt") << "not a certificate";
    std::ofstream(store.Folder() / "MY" / "broken.pem") << "-----BEGIN CERTIFICATE-----\nxx";

    EXPECT_EQ(OpenMy(),
              (std::vector<std::vector<uint8_t>>{store.Der("a-pem"), store.Der("b-der"),
                                                 store.Der("c-p12"), store.Der("d-nokey")}));
    EXPECT_TRUE(prompts.empty());
}

TEST_F(CertStoreTest, other_stores_are_their_own_folders) {
    win::HCERTSTORE root = win::CertOpenSystemStoreW(0, u"ROOT");
    EXPECT_EQ(Listing(root), std::vector<std::vector<uint8_t>>{store.Der("root")});
    win::CertCloseStore(root, 0);
    win::HCERTSTORE missing = win::CertOpenSystemStoreW(0, u"TrustedPeople");
    ASSERT_NE(missing, nullptr);  // a store that has no folder yet is empty
    EXPECT_TRUE(Listing(missing).empty());
    win::CertCloseStore(missing, 0);
}

TEST_F(CertStoreTest, refuses_names_that_are_not_plain_and_a_store_that_is_a_file) {
    for (const char16_t* name : {u"", u"..", u"../MY", u"MY/..", u"M Y"}) {
        EXPECT_EQ(win::CertOpenSystemStoreW(0, name), nullptr);
    }
    EXPECT_EQ(win::CertOpenSystemStoreW(0, nullptr), nullptr);
    std::ofstream(store.Folder() / "FILE") << "x";
    EXPECT_EQ(win::CertOpenSystemStoreW(0, u"FILE"), nullptr);
    win::SetCertStoreFolder((store.Folder() / "FILE").string());  // the store folder is a file
    EXPECT_EQ(win::CertOpenSystemStoreW(0, u"MY"), nullptr);
    win::SetCertStoreFolder("");
    EXPECT_EQ(win::CertOpenSystemStoreW(0, u"MY"), nullptr);
    EXPECT_FALSE(win::CertCloseStore(nullptr, 0));
}

TEST_F(CertStoreTest, contexts_outlive_their_store) {
    store.Add(Spec("signer", Storage::PemWithKey));
    win::HCERTSTORE my = win::CertOpenSystemStoreW(0, u"MY");
    win::PCCERT_CONTEXT first = win::CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(first, nullptr);
    win::PCCERT_CONTEXT kept = win::CertDuplicateCertificateContext(first);
    EXPECT_EQ(win::CertEnumCertificatesInStore(my, first), nullptr);
    EXPECT_TRUE(win::CertCloseStore(my, 0));
    EXPECT_EQ(std::vector<uint8_t>(kept->pbCertEncoded, kept->pbCertEncoded + kept->cbCertEncoded),
              store.Der("signer"));
    win::CertFreeCertificateContext(kept);
}

// Decoded files are kept between openings, but each opening shows the
// folder as it stands: a file rewritten with another certificate, a file
// added and a file removed.
TEST_F(CertStoreTest, each_opening_shows_the_folder_as_it_stands) {
    store.Add(Spec("a", Storage::PemWithoutKey));
    store.Add(Spec("b", Storage::PemWithoutKey));
    const std::filesystem::path my = store.Folder() / "MY";
    std::filesystem::rename(my / "b.pem", store.Folder() / "b.pem");
    const auto bytesOf = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::vector<uint8_t>> listed;
    };
    const std::vector<Step> steps = {
        {"as made", [] {}, {store.Der("a")}},
        {"unchanged", [] {}, {store.Der("a")}},
        {"a.pem rewritten with b",
         [&] {
             std::ofstream(my / "a.pem", std::ios::binary) << bytesOf(store.Folder() / "b.pem");
         },
         {store.Der("b")}},
        {"c.pem added",
         [&] { std::filesystem::copy_file(store.Folder() / "b.pem", my / "c.pem"); },
         {store.Der("b"), store.Der("b")}},
        {"a.pem removed", [&] { std::filesystem::remove(my / "a.pem"); }, {store.Der("b")}},
        {"c.pem broken",
         [&] { std::ofstream(my / "c.pem") << "-----BEGIN CERTIFICATE-----\nx"; },
         {}},
        {"c.pem mended",
         [&] {
             std::ofstream(my / "c.pem", std::ios::binary) << bytesOf(store.Folder() / "b.pem");
         },
         {store.Der("b")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(OpenMy(), step.listed);
    }
}

TEST_F(CertStoreTest, acquires_the_keys_that_the_store_holds) {
    struct Case {
        const char* name;
        Storage storage;
        KeyType type;
        bool acquirable;
    };
    const Case cases[] = {
        {"pem-ec", Storage::PemWithKey, KeyType::Ec, true},
        {"der-rsa", Storage::DerWithKey, KeyType::Rsa, true},
        {"p12-ec", Storage::Pkcs12, KeyType::Ec, true},
        {"no-key", Storage::PemWithoutKey, KeyType::Ec, false},
    };
    for (const Case& c : cases) store.Add(Spec(c.name, c.storage, c.type));
    OpenMy();
    for (const Case& c : cases) EXPECT_EQ(KeyAcquirable(store.Der(c.name)), c.acquirable) << c.name;
    EXPECT_FALSE(KeyAcquirable(store.Der("root")));  // a store certificate without a key file
    EXPECT_FALSE(
        win::CryptAcquireCertificatePrivateKey(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(CertStoreTest, a_key_file_of_another_certificate_is_no_key) {
    store.Add(Spec("one", Storage::PemWithKey));
    store.Add(Spec("two", Storage::PemWithKey));
    std::filesystem::copy_file(store.Folder() / "MY" / "one.key", store.Folder() / "MY" / "two.key",
                               std::filesystem::copy_options::overwrite_existing);
    OpenMy();
    EXPECT_TRUE(KeyAcquirable(store.Der("one")));
    EXPECT_FALSE(KeyAcquirable(store.Der("two")));
}

TEST_F(CertStoreTest, a_protected_key_asks_once_for_its_password) {
    store.Add(Spec("locked", Storage::EncryptedKey, KeyType::Rsa));
    OpenMy();
    EXPECT_FALSE(KeyAcquirable(store.Der("locked"), win::CRYPT_ACQUIRE_SILENT_FLAG));
    EXPECT_TRUE(prompts.empty());

    answer.reset();  // the user cancels
    EXPECT_FALSE(KeyAcquirable(store.Der("locked")));
    answer = "wrong";
    EXPECT_FALSE(KeyAcquirable(store.Der("locked")));
    answer = "mật khẩu 1";
    EXPECT_TRUE(KeyAcquirable(store.Der("locked")));
    EXPECT_EQ(prompts, std::vector<std::string>(3, "Password for locked.key"));
    EXPECT_TRUE(KeyAcquirable(store.Der("locked")));  // kept: not asked again
    EXPECT_EQ(prompts.size(), 3u);
}

TEST_F(CertStoreTest, a_protected_pkcs12_file_shows_only_with_its_password) {
    store.Add(Spec("plain", Storage::PemWithKey));
    store.Add(Spec("protected", Storage::Pkcs12Password, KeyType::Rsa));

    answer.reset();
    EXPECT_EQ(OpenMy(Opening::ToChoose), std::vector<std::vector<uint8_t>>{store.Der("plain")});
    answer = "wrong";
    EXPECT_EQ(OpenMy(Opening::ToChoose), std::vector<std::vector<uint8_t>>{store.Der("plain")});
    answer = "mật khẩu 1";
    EXPECT_EQ(OpenMy(Opening::ToChoose),
              (std::vector<std::vector<uint8_t>>{store.Der("plain"), store.Der("protected")}));
    EXPECT_EQ(prompts, std::vector<std::string>(3, "Password for protected.p12"));
    EXPECT_TRUE(KeyAcquirable(store.Der("protected"), win::CRYPT_ACQUIRE_SILENT_FLAG));
    EXPECT_EQ(OpenMy(Opening::ToChoose).size(), 2u);  // opened once, not asked again
    EXPECT_EQ(OpenMy().size(), 2u);
    EXPECT_EQ(prompts.size(), 3u);
}

// Only the user's choice asks: every other opening leaves a locked file out
// without a question, and lists it once a choice has opened it.
TEST_F(CertStoreTest, only_an_opening_to_choose_asks_for_a_pkcs12_password) {
    store.Add(Spec("good", Storage::Pkcs12));
    store.Add(Spec("locked", Storage::Pkcs12Password));
    store.Add(Spec("other-locked", Storage::Pkcs12Password));
    const std::vector<std::vector<uint8_t>> good = {store.Der("good")};
    answer = "mật khẩu 1";  // would open both, if asked

    for (int opening = 0; opening < 3; ++opening) EXPECT_EQ(OpenMy(), good);
    EXPECT_TRUE(prompts.empty());
    const win::PCCERT_CONTEXT locked = ContextOf(store.Der("locked"));
    EXPECT_FALSE(
        win::CryptAcquireCertificatePrivateKey(locked, 0, nullptr, nullptr, nullptr, nullptr));
    win::CertFreeCertificateContext(locked);
    EXPECT_TRUE(prompts.empty());

    // A choice asks once for each locked file; the user gives one password.
    std::vector<std::optional<std::string>> answers = {std::nullopt, "mật khẩu 1"};
    win::SetKeyPasswordPrompt([&](const std::string& text) -> std::optional<std::string> {
        prompts.push_back(text);
        if (answers.empty()) return std::nullopt;
        const auto given = answers.front();
        answers.erase(answers.begin());
        return given;
    });
    const std::vector<std::vector<uint8_t>> opened = {store.Der("good"), store.Der("other-locked")};
    EXPECT_EQ(OpenMy(Opening::ToChoose), opened);
    EXPECT_EQ(prompts, (std::vector<std::string>{"Password for locked.p12",
                                                 "Password for other-locked.p12"}));
    // The opened file stays listed and the cancelled one stays out, silently.
    for (int opening = 0; opening < 3; ++opening) EXPECT_EQ(OpenMy(), opened);
    EXPECT_TRUE(KeyAcquirable(store.Der("other-locked"), win::CRYPT_ACQUIRE_SILENT_FLAG));
    EXPECT_EQ(prompts.size(), 2u);
    // The next choice asks again for the cancelled file alone.
    EXPECT_EQ(OpenMy(Opening::ToChoose), opened);
    EXPECT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts.back(), "Password for locked.p12");
}

// A locked file left out is decoded once per version, not at each opening.
TEST_F(CertStoreTest, a_locked_pkcs12_file_is_not_decoded_again_by_each_opening) {
    store.Add(Spec("locked", Storage::Pkcs12Password));
    const int before = Pkcs12Decodes();
    EXPECT_TRUE(OpenMy().empty());
    const int decoded = Pkcs12Decodes() - before;
    EXPECT_GE(decoded, 1);
    for (int opening = 0; opening < 3; ++opening) EXPECT_TRUE(OpenMy().empty());
    EXPECT_EQ(Pkcs12Decodes() - before, decoded);
    EXPECT_TRUE(prompts.empty());
}

// Decoding a PKCS #12 file derives keys; each version of a file is decoded
// once, whatever it gave, and the store lists the same each time.
TEST_F(CertStoreTest, each_pkcs12_file_is_decoded_once_per_version) {
    store.Add(Spec("keyed", Storage::Pkcs12));
    store.Add(Spec("protected", Storage::Pkcs12Password));
    store.Add(Spec("bare", Storage::Pkcs12Bare));  // a certificate without its key is no signer
    std::ofstream(store.Folder() / "MY" / "junk.pfx") << "not a PKCS #12 file";
    answer = "mật khẩu 1";
    const std::vector<std::vector<uint8_t>> listed = {store.Der("keyed"), store.Der("protected")};

    const int before = Pkcs12Decodes();
    EXPECT_EQ(OpenMy(Opening::ToChoose), listed);
    const int decoded = Pkcs12Decodes() - before;
    EXPECT_GE(decoded, 4);  // the counter sees the decodes
    for (int opening = 0; opening < 3; ++opening) {
        EXPECT_EQ(OpenMy(), listed);
        EXPECT_EQ(OpenMy(Opening::ToChoose), listed);
    }
    EXPECT_EQ(Pkcs12Decodes() - before, decoded);
    EXPECT_EQ(prompts.size(), 1u);
}

// Whether every file was read and opened, so that a caller knows whether
// what it built from the listing may be kept.
TEST_F(CertStoreTest, tells_whether_the_opening_read_every_file) {
    store.Add(Spec("bare", Storage::Pkcs12Bare));
    std::ofstream(store.Folder() / "MY" / "broken.pem") << "-----BEGIN CERTIFICATE-----\nxx";
    const auto readInFull = [] {
        win::HCERTSTORE my = win::CertOpenSystemStoreW(0, u"MY");
        const bool inFull = win::CertStoreReadInFull(my);
        win::CertCloseStore(my, 0);
        return inFull;
    };
    EXPECT_TRUE(readInFull());  // files that hold no certificate are read all the same
    store.Add(Spec("protected", Storage::Pkcs12Password));
    answer = "mật khẩu 1";
    EXPECT_FALSE(readInFull());  // left out without a question
    answer.reset();
    EXPECT_EQ(OpenMy(Opening::ToChoose).size(), 0u);  // the password was not given
    EXPECT_FALSE(readInFull());
    answer = "mật khẩu 1";
    EXPECT_EQ(OpenMy(Opening::ToChoose).size(), 1u);
    EXPECT_TRUE(readInFull());
    EXPECT_FALSE(win::CertStoreReadInFull(nullptr));
}

// Rewrites `path` in place (same inode) with `bytes`, and sets its size and
// modification time back to what they were: only the change time tells.
void RewriteKeepingSizeAndTime(const std::filesystem::path& path, std::string bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_LE(bytes.size(), static_cast<size_t>(before.st_size));
    bytes.resize(static_cast<size_t>(before.st_size), '\n');  // both decoders ignore what trails
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after {};
    // The change time moves in ticks of the kernel's clock: set the times
    // again until it has moved.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
             after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

class CertStoreRewriteTest : public CertStoreTest, public ::testing::WithParamInterface<Storage> {};

TEST_P(CertStoreRewriteTest, a_file_rewritten_with_its_size_and_time_kept_is_read_again) {
    const auto bytesOf = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    CertSpec first = Spec("first", GetParam());
    CertSpec second = Spec("second", GetParam());
    second.folder = ".";  // in no store
    store.Add(first);
    store.Add(second);
    const std::filesystem::path file = store.CertificateFile("first");
    // Room for either file's bytes.
    std::ofstream(file, std::ios::app | std::ios::binary) << std::string(4096, '\n');
    EXPECT_EQ(OpenMy(), std::vector<std::vector<uint8_t>>{store.Der("first")});

    ASSERT_NO_FATAL_FAILURE(
        RewriteKeepingSizeAndTime(file, bytesOf(store.CertificateFile("second"))));
    EXPECT_EQ(OpenMy(), std::vector<std::vector<uint8_t>>{store.Der("second")});
}

INSTANTIATE_TEST_SUITE_P(Kinds, CertStoreRewriteTest,
                         ::testing::Values(Storage::Pkcs12, Storage::PemWithoutKey),
                         [](const auto& info) {
                             return info.param == Storage::Pkcs12 ? "pkcs12" : "pem";
                         });

}  // namespace
