#include "kit/xml/TElXMLDOMDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "kit/SBException.h"
#include "kit/xml/detail/Native.h"
#include "kit/xml/detail/XmlErrors.h"
#include "kit/xml/detail/XmlScope.h"

using namespace xml_scope;

namespace {

// No network access, no external entities: a document never makes the
// signer read anything but itself. XML_PARSE_HUGE lifts the size limits
// for single text nodes, which large data files can exceed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_HUGE;
constexpr char kDefaultEncoding[] = "UTF-8";

}  // namespace

void TElXMLDOMDocument::DocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

TElXMLDOMDocument::TElXMLDOMDocument() { xml_detail::EnsureXmlSecReady(); }

TElXMLDOMDocument::~TElXMLDOMDocument() = default;

void TElXMLDOMDocument::LoadFromFile(const std::string& path) {
    xml_detail::XmlErrorCapture errors;
    XmlParserCtxtOwner parser(xmlNewParserCtxt());
    if (!parser) throw SBException("Cannot load XML document \"" + path + "\": out of memory");
    std::unique_ptr<_xmlDoc, DocFree> doc(
        xmlCtxtReadFile(parser.get(), path.c_str(), nullptr, kParseOptions));
    if (!doc || !parser->wellFormed || xmlDocGetRootElement(doc.get()) == nullptr) {
        const std::string reason = errors.Text().empty() ? "no document" : errors.Text();
        throw SBException("Cannot load XML document \"" + path + "\": " + reason);
    }
    doc_ = std::move(doc);
}

void TElXMLDOMDocument::SaveToFile(const std::string& path) const {
    if (!doc_) throw SBException("No XML document to save");
    xml_detail::XmlErrorCapture errors;
    // Without an encoding libxml2 would write every non-ASCII character as
    // a character reference.
    const char* encoding = doc_->encoding != nullptr ? Chars(doc_->encoding) : kDefaultEncoding;
    if (xmlSaveFormatFileEnc(path.c_str(), doc_.get(), encoding, 0) < 0) {
        throw SBException("Cannot save XML document \"" + path +
                          "\": " + (errors.Text().empty() ? "write failed" : errors.Text()));
    }
}

TElXMLDOMNode TElXMLDOMDocument::DocumentElement() const {
    return TElXMLDOMNode(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr);
}

_xmlDoc* NativeDocument(const TElXMLDOMDocument& document) { return document.doc_.get(); }
