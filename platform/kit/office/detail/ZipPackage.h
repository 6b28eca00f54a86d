#pragma once

#include <map>
#include <string>
#include <vector>

namespace office_detail {

// A ZIP package held in memory: its entries in archive order and their
// content, with staged changes. Saving copies every unchanged entry as it
// is stored (compressed bytes included) and appends new ones at the end.
class ZipPackage {
public:
    // SBException when `bytes` is no readable ZIP archive.
    explicit ZipPackage(std::string bytes);

    // Entry names in archive order; folders (names ending in "/") left out.
    const std::vector<std::string>& Names() const { return names_; }
    const std::string& FirstEntryName() const { return firstEntry_; }
    bool FirstEntryIsStored() const { return firstEntryStored_; }

    bool Has(const std::string& name) const;
    // The content, staged changes included; SBException when missing.
    const std::string& Read(const std::string& name) const;
    // Stages new content under `name`, replacing or adding the entry.
    void Write(const std::string& name, std::string content);
    bool Changed() const { return !staged_.empty(); }

    // The whole archive with the staged changes applied.
    std::string Save() const;

private:
    std::string original_;
    std::vector<std::string> names_;
    std::map<std::string, std::string> contents_;
    std::map<std::string, std::string> staged_;
    std::string firstEntry_;
    bool firstEntryStored_ = false;
};

}  // namespace office_detail
