#include "RegistryTestSupport.h"

namespace registry_test {
namespace {

const std::string kSoapHeaders = "Content-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";

}  // namespace

TRegistrySettings SettingsFor(const TRecordingServer& server, std::chrono::milliseconds timeout) {
    TRegistrySettings settings;
    settings.endpointUrl = server.Url(kEndpointPath);
    settings.namespaceUri = kNamespace;
    settings.userName = kUser;
    settings.password = kPassword;
    settings.connectTimeout = timeout;
    settings.sendReceiveTimeout = timeout;
    return settings;
}

std::string SoapAnswer(const std::string& body, int status) {
    return HttpResponse(status, kSoapHeaders,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                        "<S:Body>" +
                            body + "</S:Body></S:Envelope>");
}

std::string Soap12Answer(const std::string& body) {
    return HttpResponse(
        200, "Content-Type: application/soap+xml; charset=utf-8\r\nConnection: close\r\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<env:Body>" +
            body + "</env:Body></env:Envelope>");
}

std::string ResponseElement(const std::string& element, const std::string& inner,
                            const std::string& ns) {
    return "<ns2:" + element + " xmlns:ns2=\"" + ns + "\">" + inner + "</ns2:" + element + ">";
}

std::string CheckAnswer(int value) {
    return SoapAnswer(ResponseElement("checkCertificateResponse",
                                      "<return>" + std::to_string(value) + "</return>"));
}

std::string UpdateAnswer(int value) {
    return SoapAnswer(ResponseElement("updateCertificateResponse",
                                      "<return>" + std::to_string(value) + "</return>"));
}

std::string FaultAnswer() {
    return SoapAnswer(
        "<S:Fault><faultcode>S:Server</faultcode><faultstring>registry failure</faultstring>"
        "</S:Fault>",
        500);
}

std::string HtmlErrorPage() {
    return HttpResponse(500, "Content-Type: text/html\r\nConnection: close\r\n",
                        "<html><body><h1>500 Internal Server Error</h1></body></html>");
}

std::string ExpectedRequest(const TRecordingServer& server, const std::string& action,
                            const std::string& envelopeBody) {
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope"
        " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:ns1=\"http://registry.test/\">"
        "<SOAP-ENV:Body>" +
        envelopeBody + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    return "POST /TanvexService/service?wsdl HTTP/1.1\r\n"
           "Host: 127.0.0.1:" +
           std::to_string(server.Port()) +
           "\r\n"
           "User-Agent: gSOAP/2.8\r\n"
           "Content-Type: text/xml; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(document.size()) +
           "\r\n"
           "Connection: close\r\n"
           "Authorization: Basic dGFudmV4OnMzY3JldA==\r\n"  // tanvex:s3cret
           "SOAPAction: \"http://registry.test/service/" +
           action + "\"\r\n\r\n" + document;
}

}  // namespace registry_test
