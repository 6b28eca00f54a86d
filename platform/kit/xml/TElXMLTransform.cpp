/*
 * Names the enveloped-signature transform by its XML-DSig algorithm URI. Keeps a reference's
 * transforms in the order they were added, owned by the chain and handed out by bounds-checked
 * index.
 */
#include "kit/xml/TElXMLTransform.h"

#include "kit/SBException.h"

std::string TElXMLEnvelopedSignatureTransform::Algorithm() const {
    return "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
}

TElXMLTransform* TElXMLTransformChain::Add(std::unique_ptr<TElXMLTransform> transform) {
    if (!transform) throw SBInvalidParameterException("No transform to add");
    transforms_.push_back(std::move(transform));
    return transforms_.back().get();
}

const TElXMLTransform& TElXMLTransformChain::Transforms(int index) const {
    if (index < 0 || index >= Count()) {
        throw SBException("Transform index " + std::to_string(index) + " out of range");
    }
    return *transforms_[index];
}
