#pragma once

class TElX509Certificate;

// Key information of a signature: an X509Data element that carries the
// signing certificate, whose private key makes the signature.
class TElXMLKeyInfoX509Data {
public:
    // Not owned; must outlive the signing.
    void SetCertificate(const TElX509Certificate* certificate) { certificate_ = certificate; }
    const TElX509Certificate* Certificate() const { return certificate_; }

private:
    const TElX509Certificate* certificate_ = nullptr;
};
