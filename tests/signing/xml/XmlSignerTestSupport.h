#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "XmlTestPki.h"
#include "support/ScopedSettings.h"
#include "support/TempDir.h"

// A test store folder whose ROOT trusts the test CA, no dialog program (a
// dialog picks nothing), no registry (every certificate is accepted), and
// FileSign holding the test signer.
class XmlSignerTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Writes `xml` as the source file and returns its path.
    std::filesystem::path Source(const std::string& xml, const std::string& name = "in.xml");
    std::filesystem::path Working() const { return dir_ / "working.xml"; }
    // Holds `name` of the test PKI as the chosen file-signing certificate.
    void HoldCertificate(const std::string& name, bool withKey = true);
    XmlSecVerdict Verify(const std::filesystem::path& file, std::vector<std::string> ids = {});

    static std::unique_ptr<XmlTestPki> pki_;
    static std::unique_ptr<TempDir> store_;
    static std::unique_ptr<ScopedSettings> settings_;
    TempDir dir_;
};

// The SHA-1 thumbprint of a PEM certificate in upper-case hexadecimal, as
// the certificate dialog lists it.
std::string Sha1Thumbprint(const std::filesystem::path& certificatePem);
