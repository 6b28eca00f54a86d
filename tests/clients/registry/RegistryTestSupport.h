#pragma once

#include <chrono>
#include <string>

#include "RecordingServer.h"
#include "clients/registry/RegistrySettings.h"

// Canned registry answers and the requests the registry expects, for the
// tests that talk to a recording server on loopback.
namespace registry_test {

inline constexpr char kNamespace[] = "http://registry.test/";
inline constexpr char kEndpointPath[] = "/TanvexService/service?wsdl";
inline constexpr char kUser[] = "tanvex";
inline constexpr char kPassword[] = "s3cret";

// Settings that point at `server`, with time limits short enough for tests.
TRegistrySettings SettingsFor(const TRecordingServer& server,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// An HTTP answer whose body is a SOAP 1.1 envelope around `body`.
std::string SoapAnswer(const std::string& body, int status = 200);
// The same in a SOAP 1.2 envelope.
std::string Soap12Answer(const std::string& body);

// `<p:element xmlns:p="namespace">inner</p:element>`.
std::string ResponseElement(const std::string& element, const std::string& inner,
                            const std::string& ns = kNamespace);

// checkCertificate answered with `value` (prefix "ns2", unprefixed return).
std::string CheckAnswer(int value);
// updateCertificate answered with `value`.
std::string UpdateAnswer(int value);
// A SOAP fault with status 500.
std::string FaultAnswer();
// An HTML error page with status 500.
std::string HtmlErrorPage();

// The raw request that posts `envelopeBody` (what goes inside SOAP-ENV:Body)
// for `action` to `server`, byte for byte.
std::string ExpectedRequest(const TRecordingServer& server, const std::string& action,
                            const std::string& envelopeBody);

}  // namespace registry_test
