#pragma once

#include <string>

struct _xmlError;

// Start-up and error reporting of libxml2 and xmlsec for the XML layer.

namespace xml_detail {

// Initialises libxml2, xmlsec and its OpenSSL backend once per process.
void EnsureXmlSecReady();

// The first xmlsec error reported on this thread since the last call, then
// forgets it; empty when none was reported.
std::string TakeXmlSecErrorText();

// Throws SBException with `what` and the pending xmlsec error text when
// `result` is negative.
void CheckXmlSec(int result, const char* what);

// Collects the libxml2 errors raised on this thread while it lives, so that
// they reach the caller's exception instead of standard error.
class XmlErrorCapture {
public:
    XmlErrorCapture();
    ~XmlErrorCapture();
    XmlErrorCapture(const XmlErrorCapture&) = delete;
    XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

    // The first error collected, as "line N: message"; empty when none.
    const std::string& Text() const { return first_; }

private:
    static void Collect(void* self, _xmlError* error);

    std::string first_;
    void* previousContext_;
    void (*previousHandler_)(void*, _xmlError*);
};

}  // namespace xml_detail
