// Serializers for the two types that the registry's service description
// declares with serializers of its own. The runtime's standard ones differ
// from what the registry expects in two ways:
//  - an empty string is written as "<tag/>"; the registry is sent a start
//    and an end tag with nothing between them;
//  - an unprefixed tag pattern only matches an unprefixed element, so a
//    server that writes "<ns:return>" would read as 0; the registry's answer
//    is read by its local name, whatever the prefix.
#include <string>

#include "RegistrySoapH.h"

namespace {

// A tag pattern with an empty prefix matches the local name under any
// prefix or none; special tags ("-..." or an already prefixed one) stay.
std::string AnyPrefix(const char* tag) {
    std::string pattern = tag ? tag : "";
    if (pattern.empty() || pattern.front() == '-' || pattern.find(':') != std::string::npos)
        return pattern;
    return ":" + pattern;
}

}  // namespace

void soap_default_xsd__int(struct soap*, int* value) { *value = 0; }

int soap_out_xsd__int(struct soap* soap, const char* tag, int id, const int* value,
                      const char* type) {
    return soap_outint(soap, tag, id, value, type, SOAP_TYPE_xsd__int);
}

int* soap_in_xsd__int(struct soap* soap, const char* tag, int* value, const char* type) {
    const std::string pattern = AnyPrefix(tag);
    return soap_inint(soap, pattern.c_str(), value, type, SOAP_TYPE_xsd__int);
}

int soap_out_xsd__string(struct soap* soap, const char* tag, int id, const std::wstring* text,
                         const char* type) {
    if (soap_element_begin_out(soap, tag, id, type) || soap_wstring_out(soap, text->c_str(), 0) ||
        soap_element_end_out(soap, tag))
        return soap->error;
    return SOAP_OK;
}

std::wstring* soap_in_xsd__string(struct soap* soap, const char* tag, std::wstring* text,
                                  const char*) {
    if (soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
    if (!text && !(text = soap_new_xsd__string(soap, -1))) return nullptr;
    text->clear();
    if (soap->body) {
        const wchar_t* read = soap_wstring_in(soap, 1, 0, -1, nullptr);
        if (!read) return nullptr;
        text->assign(read);
        if (soap_element_end_in(soap, tag)) return nullptr;
    }
    return text;
}
