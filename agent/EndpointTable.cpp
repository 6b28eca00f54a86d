#include "Dispatch.h"
#include "Handlers.h"

namespace {

// Endpoints whose handlers are not part of this build answer an empty 200.
void NotYetAvailable(const TRequestParams&, std::string&) {}

const std::vector<TEndpoint> kEndpoints = {
    {"/getSession", [](const TRequestParams&, std::string& r) { HandleGetSession(r); }},
    {"/getLastErr", [](const TRequestParams&, std::string& r) { HandleGetLastErr(r); }},
    {"/getCertificate", NotYetAvailable},
    {"/getCertSNB", NotYetAvailable},
    {"/getCertCN", NotYetAvailable},
    {"/getCertDN", NotYetAvailable},
    {"/getCertIssuer", NotYetAvailable},
    {"/getCertValidDate", NotYetAvailable},
    {"/getCertExpireDate", NotYetAvailable},
    {"/Sign", NotYetAvailable},
    {"/Verify", NotYetAvailable},
    {"/getThumprint", NotYetAvailable},
    {"/OpenFile", NotYetAvailable},
    {"/SaveFile", NotYetAvailable},
    {"/fileSign", NotYetAvailable},
    {"/signPDF", NotYetAvailable},
    {"/getCert2SignFile", NotYetAvailable},
    {"/setUploadInfo",
     [](const TRequestParams& p, std::string& r) {
         HandleSetUploadInfo(Param(p, "sessionID"), Param(p, "url"), NumberParam(p, "fileSize"), r);
     }},
    {"/setTimeVerify",
     [](const TRequestParams& p, std::string& r) {
         HandleSetTimeVerify(Param(p, "sessionID"), Param(p, "timeServer"), r);
     }},
    {"/signAndUpload", NotYetAvailable},
};

}  // namespace

const std::vector<TEndpoint>& EndpointTable() { return kEndpoints; }
