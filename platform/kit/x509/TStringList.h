#pragma once

#include <string>
#include <vector>

// An ordered list of texts. BeginUpdate and EndUpdate bracket a series of
// changes; the owner reads the list only when it needs it, so the bracket
// only has to balance.
class TStringList {
public:
    void BeginUpdate() { ++updates_; }
    void EndUpdate() {
        if (updates_ > 0) --updates_;
    }
    void Clear() { strings_.clear(); }
    int Add(const std::string& text) {
        strings_.push_back(text);
        return static_cast<int>(strings_.size()) - 1;
    }
    int Count() const { return static_cast<int>(strings_.size()); }
    const std::vector<std::string>& Strings() const { return strings_; }

private:
    std::vector<std::string> strings_;
    int updates_ = 0;
};
