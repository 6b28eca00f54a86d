#pragma once

#include <libxml/tree.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kit/xml/detail/SignatureBuilder.h"

namespace xml_detail {

// Raises the formatting events over a signature that is being written and
// applies what the handlers answer. Texts that xmlsec computes are
// formatted once they exist, each before anything that covers it is
// computed.
class FormatWalk {
public:
    enum class Covered { BySignatureValue, ByNothing };

    // `computed`: the elements whose text xmlsec fills in.
    FormatWalk(xmlDoc* doc, const FormatHooks& hooks, const std::unordered_set<xmlNode*>& computed)
        : doc_(doc), hooks_(hooks), computed_(computed) {}

    // Raises the events for the signature element at `level` and everything
    // it holds now; returns the whitespace node put before it, if any.
    xmlNode* Format(xmlNode* signature, int level);
    // Raises the text events for the computed texts of that kind.
    void FormatComputedTexts(Covered covered);

private:
    struct Computed {
        xmlNode* element;
        int level;
        std::u16string path;
        Covered covered;
    };

    xmlNode* Walk(xmlNode* element, int level, const std::u16string& parentPath, Covered covered);
    void FormatText(xmlNode* text, uint8_t kind, int level, const std::u16string& path);
    xmlNode* NewText(const std::u16string& text);

    xmlDoc* doc_;
    const FormatHooks& hooks_;
    const std::unordered_set<xmlNode*>& computed_;
    std::vector<Computed> pending_;
};

}  // namespace xml_detail
