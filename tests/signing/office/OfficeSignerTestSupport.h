#pragma once

#include <filesystem>
#include <string>

#include "OfficeTestSupport.h"
#include "XmlSignerTestSupport.h"

// The Office signer's tests run on the XML signer's set-up: a store whose
// ROOT trusts the test CA, no dialog program, no registry, and FileSign
// holding the test signer.
class OfficeSignerTestBase : public XmlSignerTestBase {
protected:
    // Runs SignOfficeDocument from `source` to `working` (by default a file
    // of this test's folder); `output` gets what it wrote to standard output.
    std::u16string Sign(const std::filesystem::path& source, std::string& output);
    std::u16string Sign(const std::filesystem::path& source, const std::filesystem::path& working,
                        std::string& output);
    std::filesystem::path WorkingCopy() const { return dir_ / "working.copy"; }

    // A LibreOffice sample (or "xps" for an OpenXPS package made here) as
    // the file `name` of this test's folder.
    std::filesystem::path Document(const std::string& sample, const std::string& name);
};

// What kind of signature a signed file carries, told by independent checks:
// "odf" when xmlsec1 accepts every OpenDocument signature, "opc" when every
// package signature's digests match, "binary" when the compound file's
// signatures match, "" when none holds.
std::string VerifiedSignatureKind(const std::filesystem::path& file,
                                  const std::filesystem::path& caPem);
