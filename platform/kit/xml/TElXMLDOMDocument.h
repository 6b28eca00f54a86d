#pragma once

#include <memory>
#include <string>

#include "kit/xml/TElXMLDOMNode.h"

struct _xmlDoc;

// An XML document loaded from a file, changed in memory and saved back.
// Node handles taken from it stay valid while it lives.
class TElXMLDOMDocument {
public:
    TElXMLDOMDocument();
    ~TElXMLDOMDocument();
    TElXMLDOMDocument(const TElXMLDOMDocument&) = delete;
    TElXMLDOMDocument& operator=(const TElXMLDOMDocument&) = delete;

    // Replaces the content with the document in the file at the UTF-8
    // `path`. An unreadable file or a document that is not well-formed
    // raises SBException. Nothing is fetched from the network and external
    // entities are not loaded.
    void LoadFromFile(const std::string& path);
    // Writes the document to the UTF-8 `path` in the encoding it declares
    // (UTF-8 when it declares none), from its parsed form: content and its
    // whitespace as they were, entities expanded, the DOCTYPE's internal
    // subset and the markup around content in libxml2's form (README.md).
    void SaveToFile(const std::string& path) const;

    // A null handle while no document is loaded.
    TElXMLDOMNode DocumentElement() const;

private:
    friend _xmlDoc* NativeDocument(const TElXMLDOMDocument& document);

    struct DocFree {
        void operator()(_xmlDoc* doc) const;
    };
    std::unique_ptr<_xmlDoc, DocFree> doc_;
};
