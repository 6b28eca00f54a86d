#include "Dispatch.h"
#include "Handlers.h"
#include "signing/CertificateHandlers.h"
#include "signing/FileDialogs.h"
#include "signing/FileSigning.h"
#include "signing/FileSigningCertificate.h"
#include "signing/PdfSigner.h"
#include "signing/SignAndUpload.h"
#include "signing/TextSigning.h"

namespace {

const std::vector<TEndpoint> kEndpoints = {
    {"/getSession", [](const TRequestParams&, std::string& r) { HandleGetSession(r); }},
    {"/getLastErr", [](const TRequestParams&, std::string& r) { HandleGetLastErr(r); }},
    {"/getCertificate", [](const TRequestParams& p,
                           std::string& r) { HandleGetCertificate(Param(p, "sessionID"), r); }},
    {"/getCertSNB", [](const TRequestParams&, std::string& r) { HandleGetCertSNB(r); }},
    {"/getCertCN", [](const TRequestParams&, std::string& r) { HandleGetCertCN(r); }},
    {"/getCertDN", [](const TRequestParams&, std::string& r) { HandleGetCertDN(r); }},
    {"/getCertIssuer", [](const TRequestParams&, std::string& r) { HandleGetCertIssuer(r); }},
    {"/getCertValidDate", [](const TRequestParams&, std::string& r) { HandleGetCertValidDate(r); }},
    {"/getCertExpireDate",
     [](const TRequestParams&, std::string& r) { HandleGetCertExpireDate(r); }},
    {"/Sign", [](const TRequestParams& p,
                 std::string& r) { HandleSign(Param(p, "sessionID"), Param(p, "inData"), r); }},
    {"/Verify",
     [](const TRequestParams& p, std::string& r) {
         HandleVerify(Param(p, "sessionID"), Param(p, "inData"), Param(p, "signature"), r);
     }},
    {"/getThumprint",
     [](const TRequestParams& p, std::string& r) { HandleGetThumprint(Param(p, "sessionID"), r); }},
    {"/OpenFile", [](const TRequestParams&, std::string& r) { HandleOpenFile(r); }},
    {"/SaveFile", [](const TRequestParams&, std::string& r) { HandleSaveFile(r); }},
    {"/fileSign",
     [](const TRequestParams& p, std::string& r) {
         HandleFileSign(Param(p, "sessionID"), Param(p, "inputFile"), Param(p, "outputFile"),
                        Param(p, "xmlSignType"), Param(p, "tagXMLData"), r);
     }},
    {"/signPDF",
     [](const TRequestParams& p, std::string& r) {
         HandleSignPDF(Param(p, "sessionID"), Param(p, "inputFile"), Param(p, "outputFile"),
                       Param(p, "logoFile"), Param(p, "reason"), NumberParam(p, "PageIndex"),
                       NumberParam(p, "OffsetX"), NumberParam(p, "OffsetY"),
                       NumberParam(p, "SigWidth"), NumberParam(p, "SigHeight"), r);
     }},
    {"/getCert2SignFile", [](const TRequestParams& p,
                             std::string& r) { HandleGetCert2SignFile(Param(p, "sessionID"), r); }},
    {"/setUploadInfo",
     [](const TRequestParams& p, std::string& r) {
         HandleSetUploadInfo(Param(p, "sessionID"), Param(p, "url"), NumberParam(p, "fileSize"), r);
     }},
    {"/setTimeVerify",
     [](const TRequestParams& p, std::string& r) {
         HandleSetTimeVerify(Param(p, "sessionID"), Param(p, "timeServer"), r);
     }},
    {"/signAndUpload",
     [](const TRequestParams& p, std::string& r) {
         HandleSignAndUpload(Param(p, "sessionID"), Param(p, "filePath"), r);
     }},
};

}  // namespace

const std::vector<TEndpoint>& EndpointTable() { return kEndpoints; }
