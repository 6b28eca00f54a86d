#include "kit/xml/TElXMLDOMDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "kit/SBException.h"
#include "kit/xml/BoundedXmlParse.h"
#include "kit/xml/detail/Native.h"
#include "kit/xml/detail/XmlErrors.h"
#include "kit/xml/detail/XmlScope.h"

using namespace xml_scope;

namespace {

// Internal entities are replaced by their text and the attributes that the
// internal subset defaults are added, as canonicalization needs; external
// ones are never loaded (RefuseExternalLoads), so a document makes the
// signer read nothing but itself. libxml2's limits on entity expansion
// stay on.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_DTDATTR;
constexpr char kDefaultEncoding[] = "UTF-8";

// libxml2 keeps an attribute declaration's default value with its
// references replaced and writes it back as it keeps it: a "&" or "<" in
// it would make the saved DTD malformed. They go back as character
// references, which read as the same value.
void EscapeAttributeDefaults(xmlDoc* doc) {
    if (doc->intSubset == nullptr) return;
    for (xmlNode* node = doc->intSubset->children; node != nullptr; node = node->next) {
        if (node->type != XML_ATTRIBUTE_DECL) continue;
        auto* declaration = reinterpret_cast<xmlAttribute*>(node);
        if (declaration->defaultValue == nullptr) continue;
        const std::string_view value = Chars(declaration->defaultValue);
        if (value.find_first_of("&<") == std::string_view::npos) continue;
        std::string escaped;
        for (const char c : value) {
            if (c == '&' || c == '<') {
                escaped += c == '&' ? "&#38;" : "&#60;";
            } else {
                escaped += c;
            }
        }
        const xmlChar* replaced = doc->dict != nullptr
                                      ? xmlDictLookup(doc->dict, XmlChars(escaped.c_str()), -1)
                                      : xmlStrdup(XmlChars(escaped.c_str()));
        if (replaced == nullptr) throw SBException("Out of memory");
        if (doc->dict == nullptr || !xmlDictOwns(doc->dict, declaration->defaultValue))
            xmlFree(const_cast<xmlChar*>(declaration->defaultValue));
        declaration->defaultValue = replaced;
    }
}

}  // namespace

void TElXMLDOMDocument::DocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

TElXMLDOMDocument::TElXMLDOMDocument() { xml_detail::EnsureXmlSecReady(); }

TElXMLDOMDocument::~TElXMLDOMDocument() = default;

void TElXMLDOMDocument::LoadFromFile(const std::string& path) {
    const auto fail = [&path](const std::string& reason) {
        throw SBException("Cannot load XML document \"" + path + "\": " + reason);
    };
    // Read here, so that libxml2's loader is never asked for anything.
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) fail("cannot read the file");
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) fail("too large");

    xml_detail::XmlErrorCapture errors;
    xml_detail::RefuseExternalLoads noExternalLoads;
    XmlParserCtxtOwner parser(xmlNewParserCtxt());
    if (!parser) fail("out of memory");
    // Completing attributes would make libxml2 ask for the external DTD
    // subset, which is never read: its defaults are not applied, as before.
    parser->sax->externalSubset = nullptr;
    std::string refusal;
    std::unique_ptr<_xmlDoc, DocFree> doc(
        xml_limits::ReadBounded(parser.get(), bytes, path.c_str(), kParseOptions, refusal));
    if (!refusal.empty()) fail(refusal);
    if (!doc || !parser->wellFormed || xmlDocGetRootElement(doc.get()) == nullptr) {
        fail(errors.Text().empty() ? "no document" : errors.Text());
    }
    // Signing the document without the entity's text would sign something
    // else than the document says.
    if (const std::string url = noExternalLoads.FirstRefused(); !url.empty()) {
        fail("external entities are not loaded (\"" + url + "\")");
    }
    // Once, here: escaped again at each save, a default would change.
    EscapeAttributeDefaults(doc.get());
    doc_ = std::move(doc);
}

void TElXMLDOMDocument::SaveToFile(const std::string& path) const {
    if (!doc_) throw SBException("No XML document to save");
    xml_detail::XmlErrorCapture errors;
    // Without an encoding libxml2 would write every non-ASCII character as
    // a character reference.
    const char* encoding = doc_->encoding != nullptr ? Chars(doc_->encoding) : kDefaultEncoding;
    // Plain XML always: libxml2's XHTML mode would rewrite a document with
    // an XHTML 1.0 doctype (adding a meta element, spacing empty tags) and
    // break the signatures over it.
    xmlSaveCtxtPtr save = xmlSaveToFilename(path.c_str(), encoding, XML_SAVE_NO_XHTML);
    const bool written = save != nullptr && xmlSaveDoc(save, doc_.get()) >= 0;
    const bool closed = save != nullptr && xmlSaveClose(save) >= 0;
    if (!written || !closed) {
        throw SBException("Cannot save XML document \"" + path +
                          "\": " + (errors.Text().empty() ? "write failed" : errors.Text()));
    }
}

TElXMLDOMNode TElXMLDOMDocument::DocumentElement() const {
    return TElXMLDOMNode(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr);
}

_xmlDoc* NativeDocument(const TElXMLDOMDocument& document) { return document.doc_.get(); }
