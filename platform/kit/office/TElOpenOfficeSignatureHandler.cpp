#include "kit/office/TElOpenOfficeSignatureHandler.h"

#include <ctime>

#include "detail/Bytes.h"
#include "detail/XmlSignature.h"
#include "detail/ZipPackage.h"
#include "kit/SBException.h"
#include "kit/office/TElOfficeDocument.h"

namespace {

using namespace office_detail;

constexpr char kSignaturesPart[] = "META-INF/documentsignatures.xml";
constexpr char kSignaturesNamespace[] =
    "urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0";
constexpr char kDublinCoreNamespace[] = "http://purl.org/dc/elements/1.1/";
constexpr char kMetaFolder[] = "META-INF/";

// META-INF/documentsignatures.xml, macrosignatures.xml and the like.
bool IsSignatureStream(const std::string& name) {
    return name.rfind(kMetaFolder, 0) == 0 &&
           name.find('/', sizeof(kMetaFolder) - 1) == std::string::npos &&
           EndsWith(name, "signatures.xml");
}

// A stream's path as a relative URI: everything but unreserved characters
// and "/" percent-encoded.
std::string StreamUri(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (unsigned char c : name) {
        if (IsAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string StreamReference(const ZipPackage& package, const std::string& name) {
    if (!EndsWith(name, ".xml"))
        return ReferenceXml(StreamUri(name), "", "", Base64(Sha256OfEntry(package, name)));
    auto document = ParseXml(package.Read(name), name);
    return ReferenceXml(StreamUri(name), "",
                        "<Transform Algorithm=\"" + std::string(kC14n) + "\"/>",
                        Base64(Sha256(CanonicalDocument(document.get()))));
}

}  // namespace

void TElOpenOfficeSignatureHandler::AddDocument() {
    streams_.clear();
    for (const std::string& name : Document().Package().Names()) {
        if (!IsSignatureStream(name)) streams_.push_back(name);
    }
}

void TElOpenOfficeSignatureHandler::Sign(const TElX509Certificate& certificate) {
    TElOfficeDocument& document = Document();
    if (streams_.empty()) throw SBException("No stream of the package is selected for signing");
    const SignerIdentity signer = IdentityOf(certificate);
    ZipPackage& package = document.Package();
    const std::string id = RandomHex();
    const std::string signatureId = "ID_" + id;
    const std::string dateId = "ID_date_" + id;
    const std::string propertiesId = "idSignedProperties_" + id;
    const std::string time = UtcTimeText(static_cast<int64_t>(std::time(nullptr)));

    std::string references;
    for (const std::string& name : streams_) references += StreamReference(package, name);
    references += ReferenceXml("#" + dateId, "", "", "");
    references += ReferenceXml("#" + propertiesId, kSignedPropertiesType,
                               "<Transform Algorithm=\"" + std::string(kC14n) + "\"/>", "");
    const std::string signature =
        "<Signature xmlns=\"" + std::string(kDsigNamespace) + "\" Id=\"" + signatureId +
        "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + kC14n +
        "\"/><SignatureMethod Algorithm=\"" + signer.signatureMethod + "\"/>" + references +
        "</SignedInfo><SignatureValue></SignatureValue>" + KeyInfoXml(signer) +
        "<Object><SignatureProperties><SignatureProperty Id=\"" + dateId + "\" Target=\"#" +
        signatureId + "\"><dc:date xmlns:dc=\"" + kDublinCoreNamespace + "\">" + time +
        "</dc:date></SignatureProperty></SignatureProperties></Object>" +
        XadesObjectXml(signer, signatureId, propertiesId, time) + "</Signature>";

    const std::string xml =
        package.Has(kSignaturesPart)
            ? InsertBeforeRootEnd(package.Read(kSignaturesPart), signature)
            : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document-signatures xmlns=\"" +
                  std::string(kSignaturesNamespace) + "\">" + signature + "</document-signatures>";
    auto signatures = ParseXml(xml, kSignaturesPart);
    CompleteSignature(signatures.get(), signatureId, certificate);
    package.Write(kSignaturesPart, SerializeDocument(signatures.get()));
    document.MarkModified();
}
