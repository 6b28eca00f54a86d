/*
 * Walks a signature tree depth first. For each element it raises the element hook, then the text
 * hook for each text child, then adds any whitespace the element hook asked for before the start
 * and end tags. Elements whose text xmlsec fills in later are queued with their level, path and
 * what covers them. FormatComputedTexts formats one group of them once those values exist. Paths
 * join qualified names with "/", and texts are passed to the hooks as UTF-16 and stored back as
 * UTF-8.
 */
#include "kit/xml/detail/FormatWalk.h"

#include <cstring>

#include "kit/SBException.h"
#include "kit/xml/TElXMLSigner.h"
#include "kit/xml/detail/XmlNames.h"
#include "kit/xml/detail/XmlScope.h"
#include "win/system/Unicode.h"

using namespace xml_scope;

namespace xml_detail {

namespace {

// A null pointer reads as empty text. Bytes that are not valid UTF-8 raise instead of reaching a
// hook.
std::u16string Wide(const char* utf8) {
    auto text = win::DecodeUtf8(utf8 != nullptr ? utf8 : "");
    if (!text) throw SBException("A text of the signature is not UTF-8");
    return *text;
}

// Base64 values: digests, the signature value and the certificate.
uint8_t KindOf(const xmlNode* element) {
    // Compares local names only, not namespaces, so any element with one of these names counts as
    // Base64.
    for (const char* name : {kDsDigestValue, kDsSignatureValue, kDsX509Certificate}) {
        if (std::strcmp(Chars(element->name), name) == 0) return xtkBase64;
    }
    return xtkText;
}

// Puts `text` right before `node` without merging it into a text node
// there, so that it can be taken out again on its own.
void LinkBefore(xmlNode* node, xmlNode* text) {
    text->parent = node->parent;
    text->doc = node->doc;
    text->prev = node->prev;
    text->next = node;
    if (node->prev != nullptr) {
        node->prev->next = text;
    } else {
        // With no previous sibling, the text becomes the parent's first child. The parent's
        // last-child pointer needs no change because node still follows.
        node->parent->children = text;
    }
    node->prev = text;
}

}  // namespace

xmlNode* FormatWalk::Format(xmlNode* signature, int level) {
    return Walk(signature, level, u"", Covered::ByNothing);
}

xmlNode* FormatWalk::Walk(xmlNode* element, int level, const std::u16string& parentPath,
                          Covered covered) {
    const std::u16string name = Wide(ElementName(element).c_str());
    const std::u16string path = parentPath.empty() ? name : parentPath + u"/" + name;
    // SignedInfo and everything below it are covered by the signature value. The setting passes
    // only to descendants, not to later siblings.
    if (std::strcmp(Chars(element->name), kDsSignedInfo) == 0) covered = Covered::BySignatureValue;
    std::u16string beforeStartTag;
    std::u16string beforeEndTag;
    if (hooks_.element) hooks_.element(element, level, path, beforeStartTag, beforeEndTag);

    // Collected first so that the loop visits only the children present before any whitespace is
    // inserted.
    std::vector<xmlNode*> children;
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        children.push_back(child);
    }
    for (xmlNode* child : children) {
        if (child->type == XML_ELEMENT_NODE) {
            Walk(child, level + 1, path, covered);
        } else if (child->type == XML_TEXT_NODE) {
            // The kind comes from the parent element, so the text inside a DigestValue is reported
            // as Base64.
            FormatText(child, KindOf(element), level + 1, path);
        }
    }
    // A computed element is queued with the coverage in force. For example, a DigestValue inside
    // SignedInfo is queued under BySignatureValue, so its text is formatted once xmlsec has filled
    // it.
    if (computed_.count(element) != 0) pending_.push_back({element, level + 1, path, covered});

    // xmlAddChild joins this text to a trailing text child if there is one, so unlike the leading
    // text it is not kept as a separate node.
    if (!beforeEndTag.empty()) xmlAddChild(element, NewText(beforeEndTag));
    if (beforeStartTag.empty()) return nullptr;
    // Linked by hand so it stays a node of its own, and returned so that Format's caller receives
    // it.
    xmlNode* leading = NewText(beforeStartTag);
    LinkBefore(element, leading);
    return leading;
}

void FormatWalk::FormatText(xmlNode* text, uint8_t kind, int level, const std::u16string& path) {
    if (!hooks_.text) return;
    std::u16string content = Wide(Chars(text->content));
    const std::u16string proposed = content;
    hooks_.text(content, kind, level, path);
    // Rewrites the node only when the hook changed the text, so an untouched value keeps its
    // original bytes.
    if (content != proposed) xmlNodeSetContent(text, XmlChars(win::EncodeUtf8(content).c_str()));
}

void FormatWalk::FormatComputedTexts(Covered covered) {
    for (const Computed& computed : pending_) {
        if (computed.covered != covered) continue;
        xmlNode* text = computed.element->children;
        // xmlsec's value must be the element's single text child; anything else means the value
        // was not filled in.
        if (text == nullptr || text->type != XML_TEXT_NODE || text->next != nullptr) {
            throw SBException("The computed value of <" + ElementName(computed.element) +
                              "> is missing");
        }
        FormatText(text, KindOf(computed.element), computed.level, computed.path);
    }
}

xmlNode* FormatWalk::NewText(const std::u16string& text) {
    return xmlNewDocText(doc_, XmlChars(win::EncodeUtf8(text).c_str()));
}

}  // namespace xml_detail
