#pragma once

#include <string>

struct _xmlNode;

// W3C DOM node types, as NodeType() reports them.
enum TElXMLDOMNodeType : int {
    ntNone = 0,
    ntElement = 1,
    ntAttribute = 2,
    ntText = 3,
    ntCDATASection = 4,
    ntEntityReference = 5,
    ntProcessingInstruction = 7,
    ntComment = 8,
    ntDocument = 9,
    ntDocumentType = 10,
};

// A handle on a node of a TElXMLDOMDocument. The node belongs to its
// document: copying or dropping the handle never copies or frees the node,
// and a handle must not outlive the document. A default-made handle refers
// to no node; asking such a handle about its node raises SBException.
class TElXMLDOMNode {
public:
    TElXMLDOMNode() = default;
    explicit TElXMLDOMNode(_xmlNode* node) : node_(node) {}

    bool IsNull() const { return node_ == nullptr; }
    int NodeType() const;
    // The qualified name of an element ("prefix:local" or "local").
    std::string NodeName() const;
    std::string TextContent() const;
    TElXMLDOMNode ParentNode() const;
    TElXMLDOMNode FirstChild() const;
    TElXMLDOMNode NextSibling() const;

    // The first element below this node, in document order, whose
    // qualified name is `name`; a null handle when there is none.
    TElXMLDOMNode FindElementByName(const std::string& name) const;

    friend bool operator==(const TElXMLDOMNode&, const TElXMLDOMNode&) = default;

private:
    friend _xmlNode* NativeNode(const TElXMLDOMNode& node);
    _xmlNode* Checked() const;

    _xmlNode* node_ = nullptr;
};
