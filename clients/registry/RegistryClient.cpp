/*
 * Decides whether a certificate is accepted by asking the registry about its serial number and
 * registering the certificate when the registry asks for that. Both public entry points go through
 * RegistryVerdict and differ only in where Register reads the holder's attributes. RegistryVerdict
 * looks up the proxy and the serial text once and passes both to Register, so the two exchanges
 * share them. ThrowIfInterrupted runs after each exchange.
 */
#include "clients/registry/RegistryClient.h"

#include <memory>

#include "clients/registry/RegistrySettings.h"
#include "clients/registry/detail/CertificateHolder.h"
#include "clients/registry/detail/RegistryCalls.h"
#include "clients/registry/detail/RegistryProxy.h"
#include "win/system/WorkBudget.h"

namespace {

using namespace registry_detail;

// The registry's answers to checkCertificate.
constexpr int32_t kRegistryKnows = 0;
constexpr int32_t kRegistryAsksToRegister = 1;

enum class TAttributeSource { GivenContext, OwnContext };

struct CertContextDeleter {
    void operator()(win::PCCERT_CONTEXT context) const { win::CertFreeCertificateContext(context); }
};
using CertContext = std::unique_ptr<const win::CERT_CONTEXT, CertContextDeleter>;

bool Register(win::PCCERT_CONTEXT certificate, TAttributeSource source, const TRegistryProxy& proxy,
              const std::u16string& serialNumber) {
    // ownContext frees the copy on every return path, and attributeSource points at it only while
    // it lives.
    CertContext ownContext;
    win::PCCERT_CONTEXT attributeSource = certificate;
    if (source == TAttributeSource::OwnContext) {
        ownContext.reset(win::CertCreateCertificateContext(
            win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING, certificate->pbCertEncoded,
            certificate->cbCertEncoded));
        if (!ownContext) return false;
        attributeSource = ownContext.get();
    }
    const auto holder = ReadCertificateHolder(certificate, attributeSource, serialNumber);
    // The registration call is skipped when the details cannot be read, and its numeric answer is
    // ignored.
    const bool registered = holder && CallUpdateCertificate(Registry, proxy, *holder);
    // Checked after the exchange, so a stop during it ends the request instead of yielding a
    // verdict.
    win::ThrowIfInterrupted();
    return registered;
}

bool RegistryVerdict(win::PCCERT_CONTEXT certificate, TAttributeSource source) {
    if (!certificate || !certificate->pCertInfo) return false;
    // One proxy lookup serves both calls of the verdict.
    const TRegistryProxy proxy = LookUpUserProxy();
    const std::u16string serialNumber = SerialNumberText(certificate->pCertInfo->SerialNumber);
    const std::optional<int32_t> answer = CallCheckCertificate(Registry, proxy, serialNumber);
    // An exchange given up for the stop is no verdict: the request ends here
    // rather than take the certificate as accepted.
    win::ThrowIfInterrupted();
    // No answer counts as accepted; any answer other than 0 or 1, e.g. 2, falls through to
    // refusal.
    if (!answer || *answer == kRegistryKnows) return true;
    if (*answer == kRegistryAsksToRegister)
        return Register(certificate, source, proxy, serialNumber);
    return false;
}

}  // namespace

bool RegistryCheckCertificate(win::PCCERT_CONTEXT certificate) {
    return RegistryVerdict(certificate, TAttributeSource::GivenContext);
}

bool RegistryCheckKitCertificate(win::PCCERT_CONTEXT certificate) {
    return RegistryVerdict(certificate, TAttributeSource::OwnContext);
}
