// Feeds the bounded XML load the two ways the signers reach it: the XML
// signer's load of a file, and the Office signer's parse of a package part
// followed by its canonical form. Each runs within the budget a signing of
// an input of that size gets, so costly documents end as they do in the
// agent: refused, or given up past the budget.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/SBException.h"
#include "kit/office/detail/XmlSignature.h"
#include "kit/xml/TElXMLDOMDocument.h"
#include "win/system/WorkBudget.h"

namespace {

// A file of this run's own in TMPDIR (scripts/fuzz gives each run a
// folder), written afresh for each input.
const std::string& InputFile() {
    static const std::string path = [] {
        const char* folder = getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr ? folder : "/tmp") + "/xml-load-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) close(fd);
        return pattern;
    }();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(InputFile().c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

void LoadAsXmlSigner(const uint8_t* data, size_t size) {
    if (!WriteInput(data, size)) return;
    win::TWorkBudget budget = win::TWorkBudget::ForInput(size);
    try {
        TElXMLDOMDocument document;
        document.LoadFromFile(InputFile());
        document.DocumentElement();
    } catch (const SBException&) {
    } catch (const win::TWorkInterrupted&) {
    }
}

void ParseAsOfficePart(const uint8_t* data, size_t size) {
    win::TWorkBudget budget = win::TWorkBudget::ForInput(size);
    try {
        const auto document =
            office_detail::ParseXml(std::string(reinterpret_cast<const char*>(data), size), "part");
        office_detail::CanonicalDocument(document.get());
    } catch (const SBException&) {
    } catch (const win::TWorkInterrupted&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadAsXmlSigner(data, size);
    ParseAsOfficePart(data, size);
    return 0;
}
