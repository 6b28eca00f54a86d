/*
 * Moves the signer through its stages. GenerateSignature checks the references and the signing
 * certificate, then sets Generated. CompleteSignature checks the XAdES properties and sets
 * Completed, which Save requires. Neither stage writes anything into a document.
 */
#include "kit/xml/TElXMLSigner.h"

#include "kit/SBException.h"
#include "kit/x509/TElX509Certificate.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/xml/TElXAdESSigner.h"
#include "kit/xml/TElXMLKeyInfoX509Data.h"
#include "kit/xml/TElXMLReference.h"
#include "kit/xml/detail/Native.h"
#include "kit/xml/detail/SignatureBuilder.h"
#include "kit/xml/detail/XmlErrors.h"

TElXMLSigner::TElXMLSigner() { xml_detail::EnsureXmlSecReady(); }

TElXMLSigner::~TElXMLSigner() = default;

void TElXMLSigner::SetOnFormatElement(TSBXMLFormatElementEvent handler, void* userData) {
    onFormatElement_ = handler;
    formatElementData_ = userData;
}

void TElXMLSigner::SetOnFormatText(TSBXMLFormatTextEvent handler, void* userData) {
    onFormatText_ = handler;
    formatTextData_ = userData;
}

void TElXMLSigner::GenerateSignature() {
    if (references_ == nullptr || references_->Count() == 0) {
        throw SBException("The signer has no references");
    }
    // Every reference must cover a node of the same document as the first. A null first node
    // passes this comparison but fails the null check at index 0.
    const _xmlNode* first = NativeNode(references_->References(0).URINode);
    for (int index = 0; index < references_->Count(); ++index) {
        const TElXMLReference& reference = references_->References(index);
        const _xmlNode* node = NativeNode(reference.URINode);
        if (node == nullptr) {
            throw SBException("The reference \"" + reference.URI + "\" covers no element");
        }
        if (first != nullptr && node->doc != first->doc) {
            throw SBException("The references cover nodes of different documents");
        }
    }
    const TElX509Certificate* certificate = keyData_ != nullptr ? keyData_->Certificate() : nullptr;
    if (certificate == nullptr || !certificate->Loaded()) {
        throw SBException("The signer has no signing certificate");
    }
    // The chosen method is not kept here; Save hands the key on again through its plan.
    xml_detail::SignatureMethodFor(NativePrivateKey(*certificate));
    stage_ = Stage::Generated;
}

void TElXMLSigner::CompleteSignature() {
    if (stage_ != Stage::Generated) throw SBException("The signature has not been generated");
    // The XAdES signer's own Generate must have run before this call.
    if (xades_ != nullptr && xades_->Properties() == nullptr) {
        throw SBException("The XAdES properties have not been generated");
    }
    stage_ = Stage::Completed;
}
