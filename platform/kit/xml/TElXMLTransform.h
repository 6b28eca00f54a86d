#pragma once

#include <memory>
#include <string>
#include <vector>

// A transform of a reference's transform chain, named by its algorithm URI.
class TElXMLTransform {
public:
    virtual ~TElXMLTransform() = default;
    virtual std::string Algorithm() const = 0;
};

// Removes the signature that holds the reference from the data it covers,
// so that a signature can lie inside what it signs.
class TElXMLEnvelopedSignatureTransform : public TElXMLTransform {
public:
    std::string Algorithm() const override;
};

// The transforms of one reference, applied in the order they were added.
// The chain owns them.
class TElXMLTransformChain {
public:
    // Takes `transform` over and returns it.
    TElXMLTransform* Add(std::unique_ptr<TElXMLTransform> transform);
    int Count() const { return static_cast<int>(transforms_.size()); }
    // Index from 0 to Count() - 1; else SBException.
    const TElXMLTransform& Transforms(int index) const;

private:
    std::vector<std::unique_ptr<TElXMLTransform>> transforms_;
};
