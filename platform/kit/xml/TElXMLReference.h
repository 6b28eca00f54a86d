#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/xml/TElXMLDOMNode.h"
#include "kit/xml/TElXMLTransform.h"

// One reference of a signature: what it covers and how that is prepared
// for its digest.
class TElXMLReference {
public:
    // The URI written into the signature: empty for the whole document, or
    // "#" followed by the ID of the element covered.
    std::string URI;
    // The node that the digest covers: the document element for the whole
    // document, otherwise the element that URI names.
    TElXMLDOMNode URINode;

    TElXMLTransformChain& TransformChain() { return transformChain_; }
    const TElXMLTransformChain& TransformChain() const { return transformChain_; }

private:
    TElXMLTransformChain transformChain_;
};

// The references of a signer, in the order they appear in the signature.
// The list owns them.
class TElXMLReferenceList {
public:
    // Takes `reference` over and returns it.
    TElXMLReference* Add(std::unique_ptr<TElXMLReference> reference);
    int Count() const { return static_cast<int>(references_.size()); }
    // Index from 0 to Count() - 1; else SBException.
    const TElXMLReference& References(int index) const;

private:
    std::vector<std::unique_ptr<TElXMLReference>> references_;
};
