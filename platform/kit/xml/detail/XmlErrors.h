#pragma once

#include <string>

struct _xmlError;

// Start-up, error reporting and the loading rule of libxml2 and xmlsec for
// the XML layer.

namespace xml_detail {

// Initialises libxml2, xmlsec and its OpenSSL backend once per process.
void EnsureXmlSecReady();

// The first xmlsec error reported on this thread since the last call, then
// forgets it; empty when none was reported.
std::string TakeXmlSecErrorText();

// Throws SBException with `what` and the pending xmlsec error text when
// `result` is negative.
void CheckXmlSec(int result, const char* what);

// While it lives, libxml2 loads nothing on this thread through its entity
// loader (external entities, external DTD subsets); other threads and
// other users of libxml2 keep the loader they had.
class RefuseExternalLoads {
public:
    RefuseExternalLoads();
    ~RefuseExternalLoads();
    RefuseExternalLoads(const RefuseExternalLoads&) = delete;
    RefuseExternalLoads& operator=(const RefuseExternalLoads&) = delete;

    // The first resource refused meanwhile, or empty. libxml2 goes on
    // without it, so the caller decides whether that is an error.
    std::string FirstRefused() const;
};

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
