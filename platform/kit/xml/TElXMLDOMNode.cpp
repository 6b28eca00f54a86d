/*
 * Answers DOM-style questions about the libxml2 node a handle points at, without owning it. Every
 * accessor goes through Checked, so a null handle raises SBException instead of dereferencing
 * null. Navigation that reaches no node returns a null handle instead. Node kinds are mapped from
 * libxml2's types to W3C numbers.
 */
#include "kit/xml/TElXMLDOMNode.h"

#include <libxml/tree.h>

#include "kit/SBException.h"
#include "kit/xml/detail/Native.h"
#include "kit/xml/detail/XmlNames.h"
#include "kit/xml/detail/XmlScope.h"

using namespace xml_scope;

namespace {

// Both libxml2 DTD kinds map to ntDocumentType. Kinds with no case here, such as entity or
// attribute declarations, report ntNone (0).
int W3CNodeType(xmlElementType type) {
    switch (type) {
        case XML_ELEMENT_NODE:
            return ntElement;
        case XML_ATTRIBUTE_NODE:
            return ntAttribute;
        case XML_TEXT_NODE:
            return ntText;
        case XML_CDATA_SECTION_NODE:
            return ntCDATASection;
        case XML_ENTITY_REF_NODE:
            return ntEntityReference;
        case XML_PI_NODE:
            return ntProcessingInstruction;
        case XML_COMMENT_NODE:
            return ntComment;
        case XML_DOCUMENT_NODE:
            return ntDocument;
        case XML_DTD_NODE:
        case XML_DOCUMENT_TYPE_NODE:
            return ntDocumentType;
        default:
            return ntNone;
    }
}

}  // namespace

_xmlNode* NativeNode(const TElXMLDOMNode& node) { return node.node_; }

xmlNode* TElXMLDOMNode::Checked() const {
    if (node_ == nullptr) throw SBException("The node handle refers to no node");
    return node_;
}

int TElXMLDOMNode::NodeType() const { return W3CNodeType(Checked()->type); }

std::string TElXMLDOMNode::NodeName() const {
    const xmlNode* node = Checked();
    // A non-element node reports an empty name, not a W3C name such as "#text".
    return node->type == XML_ELEMENT_NODE ? xml_detail::ElementName(node) : std::string();
}

std::string TElXMLDOMNode::TextContent() const {
    // The copy returned is owned here and freed by XmlStringOwner. For an element it is the joined
    // text of all its descendants, and a null result gives an empty string.
    XmlStringOwner text(xmlNodeGetContent(Checked()));
    return text ? std::string(Chars(text.get())) : std::string();
}

TElXMLDOMNode TElXMLDOMNode::ParentNode() const { return TElXMLDOMNode(Checked()->parent); }

TElXMLDOMNode TElXMLDOMNode::FirstChild() const {
    xmlNode* node = Checked();
    // Attributes and entity declarations keep other things in `children`.
    const bool hasChildNodes = node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
    return TElXMLDOMNode(hasChildNodes ? node->children : nullptr);
}

TElXMLDOMNode TElXMLDOMNode::NextSibling() const { return TElXMLDOMNode(Checked()->next); }

TElXMLDOMNode TElXMLDOMNode::FindElementByName(const std::string& name) const {
    xmlNode* root = Checked();
    // Only an element's subtree is searched. Any other node, including the document node, gives a
    // null handle.
    if (root->type != XML_ELEMENT_NODE) return {};
    // The walk is bounded by root, so only nodes below it are visited, and the first match in
    // document order wins.
    for (xmlNode* node = xml_detail::NextElement(root, root); node != nullptr;
         node = xml_detail::NextElement(node, root)) {
        if (xml_detail::ElementName(node) == name) return TElXMLDOMNode(node);
    }
    return {};
}
