/*
 * Save turns the completed signer into a plan of libxml2 and OpenSSL handles. The plan holds the
 * parent node, the first reference's document, the key and certificate, and the XAdES properties.
 * It also holds each reference's URI, target node and transform algorithm URIs, in order. The
 * optional format callbacks are wrapped into hooks that pass along this signer and the caller's
 * user data, and WriteSignature does the writing.
 */
#include "kit/SBException.h"
#include "kit/x509/TElX509Certificate.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/xml/TElXAdESSigner.h"
#include "kit/xml/TElXMLKeyInfoX509Data.h"
#include "kit/xml/TElXMLReference.h"
#include "kit/xml/TElXMLSigner.h"
#include "kit/xml/detail/Native.h"
#include "kit/xml/detail/SignatureBuilder.h"

void TElXMLSigner::Save(const TElXMLDOMNode& parent) {
    if (stage_ != Stage::Completed) throw SBException("The signature has not been completed");
    // Relies on GenerateSignature having found a loaded certificate; nothing rechecks it here.
    const TElX509Certificate& certificate = *keyData_->Certificate();

    xml_detail::SignaturePlan plan;
    plan.parent = NativeNode(parent);
    // All references share this document, as GenerateSignature checked.
    plan.doc = NativeNode(references_->References(0).URINode)->doc;
    plan.key = NativePrivateKey(certificate);
    plan.certificate = NativeCertificate(certificate);
    plan.inclusivePrefixes = signature_.InclusiveNamespacesPrefixList;
    plan.xades = xades_ != nullptr ? xades_->Properties() : nullptr;
    for (int index = 0; index < references_->Count(); ++index) {
        const TElXMLReference& reference = references_->References(index);
        xml_detail::ReferencePlan& step = plan.references.emplace_back();
        step.uri = reference.URI;
        step.target = NativeNode(reference.URINode);
        for (int t = 0; t < reference.TransformChain().Count(); ++t) {
            step.transforms.push_back(reference.TransformChain().Transforms(t).Algorithm());
        }
    }

    xml_detail::FormatHooks hooks;
    if (onFormatElement_ != nullptr) {
        // The hooks capture this and hand the raw libxml2 element on as a TElXMLDOMNode handle,
        // along with the caller's user data.
        hooks.element = [this](xmlNode* element, int level, const std::u16string& path,
                               std::u16string& beforeStartTag, std::u16string& beforeEndTag) {
            onFormatElement_(this, formatElementData_, TElXMLDOMNode(element), level, path,
                             beforeStartTag, beforeEndTag);
        };
    }
    if (onFormatText_ != nullptr) {
        hooks.text = [this](std::u16string& text, uint8_t kind, int level,
                            const std::u16string& path) {
            onFormatText_(this, formatTextData_, text, kind, level, path);
        };
    }
    xml_detail::WriteSignature(plan, hooks);
}
