#include "clients/registry/detail/RegistryCalls.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "RegistrySoapH.h"
#include "clients/registry/detail/RegistryNamespaces.h"
#include "clients/registry/detail/StopAwareSocket.h"
#include "win/system/StopNotice.h"

namespace {

constexpr char kCheckAction[] = "service/checkCertificateRequest";
constexpr char kUpdateAction[] = "service/updateCertificateRequest";

}  // namespace

namespace registry_detail {
namespace {

// Ends a context the way every call ends it: the objects it made while
// reading, its temporary data, then the context itself.
struct SoapContextDeleter {
    void operator()(struct soap* soap) const {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
};
using SoapContext = std::unique_ptr<struct soap, SoapContextDeleter>;

// The runtime takes a positive limit as seconds, a negative one as
// microseconds, and 0 as none.
int RuntimeLimit(std::chrono::milliseconds limit) {
    constexpr int64_t kMax = std::numeric_limits<int>::max();
    if (limit.count() <= 0) return 0;
    if (limit.count() % 1000 == 0) return static_cast<int>(std::min(limit.count() / 1000, kMax));
    return -static_cast<int>(std::min(limit.count() * 1000, kMax));
}

// One call's runtime context and the namespace table it points to. The
// settings and the proxy must outlive it.
class TRegistryCall {
public:
    TRegistryCall(const TRegistrySettings& settings, const TRegistryProxy& proxy)
        : settings_(settings), soap_(soap_new()) {
        if (!soap_) return;
        soap_->userid = settings_.userName.c_str();
        soap_->passwd = settings_.password.c_str();
        table_ = {kSoapEnvelopeRow,
                  kSoapEncodingRow,
                  kSchemaInstanceRow,
                  kSchemaRow,
                  Namespace{"ns1", settings_.namespaceUri.c_str(), nullptr, nullptr},
                  kEndRow};
        soap_set_namespaces(soap_.get(), table_.data());
        if (!proxy.host.empty()) {
            soap_->proxy_host = proxy.host.c_str();
            soap_->proxy_port = proxy.port;
            soap_->proxy_userid = "";
            soap_->proxy_passwd = "";
        }
        soap_->connect_timeout = RuntimeLimit(settings_.connectTimeout);
        soap_->send_timeout = RuntimeLimit(settings_.sendReceiveTimeout);
        soap_->recv_timeout = RuntimeLimit(settings_.sendReceiveTimeout);
        // A registry that closes early must not end the agent with SIGPIPE.
        soap_->socket_flags = MSG_NOSIGNAL;
        AbandonOnStop(soap_.get());
    }

    // Null when the runtime could not make a context.
    struct soap* get() const {
        return soap_.get();
    }

    std::string Action(const char* operationPath) const {
        return settings_.namespaceUri + operationPath;
    }

private:
    const TRegistrySettings& settings_;
    std::array<Namespace, 6> table_{};
    SoapContext soap_;  // declared last: ended before the table it points to goes
};

// The runtime's wide strings hold UTF-32 on Linux. A lone surrogate has no
// code point of its own and becomes U+FFFD, so the document stays UTF-8.
std::wstring SoapText(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool lowFollows =
            i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (high && lowFollows) {
            out.push_back(
                static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00)));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(L'\uFFFD');
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

}  // namespace

std::optional<int32_t> CallCheckCertificate(const TRegistrySettings& settings,
                                            const TRegistryProxy& proxy,
                                            const std::u16string& serialNumber) {
    if (settings.endpointUrl.empty() || win::StopRequested()) return std::nullopt;
    TRegistryCall call(settings, proxy);
    if (!call.get()) return std::nullopt;
    std::wstring serial = SoapText(serialNumber);
    ns1__checkCertificate request;
    request.serialNumber = &serial;
    ns1__checkCertificateResponse response;
    const std::string action = call.Action(kCheckAction);
    if (soap_call___ns1__checkCertificate(call.get(), settings.endpointUrl.c_str(), action.c_str(),
                                          &request, response) != SOAP_OK)
        return std::nullopt;
    return response.return_;
}

bool CallUpdateCertificate(const TRegistrySettings& settings, const TRegistryProxy& proxy,
                           const TCertificateHolder& holder) {
    if (settings.endpointUrl.empty() || win::StopRequested()) return false;
    TRegistryCall call(settings, proxy);
    if (!call.get()) return false;
    std::wstring serialNumber = SoapText(holder.serialNumber);
    std::wstring organization = SoapText(holder.organization);
    std::wstring personalName = SoapText(holder.personalName);
    std::wstring taxCode = SoapText(holder.taxCode);
    std::wstring identifyCode = SoapText(holder.identifyCode);
    std::wstring districtName = SoapText(holder.districtName);
    std::wstring cityName = SoapText(holder.cityName);
    ns1__updateCertificate request;
    request.serialNumber = &serialNumber;
    request.organization = &organization;
    request.personalName = &personalName;
    request.taxCode = &taxCode;
    request.identifyCode = &identifyCode;
    request.districtName = &districtName;
    request.cityName = &cityName;
    ns1__updateCertificateResponse response;
    const std::string action = call.Action(kUpdateAction);
    return soap_call___ns1__updateCertificate(call.get(), settings.endpointUrl.c_str(),
                                              action.c_str(), &request, response) == SOAP_OK;
}

}  // namespace registry_detail
