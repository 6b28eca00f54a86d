#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a signature handler signs: the document bytes outside /Contents,
// handed over in pieces.
using TPDFSignedDataReader =
    std::function<void(const std::function<void(const uint8_t*, size_t)>&)>;

// The part of a signature that its handler makes: the /Filter and
// /SubFilter names and the value in /Contents.
class TElPDFSecurityHandler {
public:
    virtual ~TElPDFSecurityHandler() = default;

    void SetFilterName(std::string name) { filterName_ = std::move(name); }
    const std::string& FilterName() const { return filterName_; }
    virtual std::string SubFilterName() const = 0;

    // Bytes to reserve in /Contents for the signature value.
    virtual size_t MaxSignatureSize() const = 0;
    // The signature value over the data that `reader` hands over, made at
    // `signingTime` (seconds since 1970 UTC). Throws SBException.
    virtual std::vector<uint8_t> Sign(const TPDFSignedDataReader& reader,
                                      int64_t signingTime) const = 0;

private:
    std::string filterName_ = "Adobe.PPKLite";
};
