/*
 * Builds Windows-style certificate contexts from DER bytes with OpenSSL. MakeContext decodes the
 * certificate, converts the serial number, names and validity into CERT_INFO, and keeps the bytes
 * those fields point at inside the same CertContextImpl. Creation records each context in
 * LiveContexts; NativeCertificateOfContext uses that set to share the kept X509, and decodes the
 * bytes again for any other context. Duplicate and free adjust the context's atomic reference
 * count, and the last free removes the context from the set before deleting it.
 */
#include "win/crypt32/CertContext.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "win/crypt32/NativeCertificate.h"
#include "win/crypt32/detail/CertContextImpl.h"
#include "win/crypt32/detail/FileTimeMath.h"
#include "win/crypt32/detail/OpenSslHandles.h"

namespace win {

using namespace crypt32_detail;

namespace {

// The contexts this layer made and has not yet freed: only they carry the
// decoded certificate; a caller may fill in a CERT_CONTEXT of its own.
std::mutex LiveLock;
// A context is erased before it is deleted, so the set only names contexts whose native field may
// still be read.
std::unordered_set<PCCERT_CONTEXT> LiveContexts;  // guarded by LiveLock

CRYPT_INTEGER_BLOB BlobOf(std::vector<BYTE>& bytes) {
    // The blob borrows bytes.data() and stays valid only while the vector is neither resized nor
    // destroyed. This is why MakeContext points blobs at vectors held inside the context itself.
    return CRYPT_INTEGER_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}

// The DER bytes that i2d writes for an object.
template <class T, class Encoder>
std::optional<std::vector<BYTE>> Encode(const T* object, Encoder encode) {
    // The first call, with a null output, only measures. The second call writes and advances out,
    // and a length that differs from the first call counts as failure.
    const int length = encode(object, nullptr);
    if (length <= 0) return std::nullopt;
    std::vector<BYTE> bytes(static_cast<size_t>(length));
    unsigned char* out = bytes.data();
    if (encode(object, &out) != length) return std::nullopt;
    return bytes;
}

// The content octets of the serial number's INTEGER (two's complement, most
// significant first, a leading 0x00 kept), turned round as Windows holds them.
std::optional<std::vector<BYTE>> SerialNumberOf(const X509* certificate) {
    auto der = Encode(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER);
    if (!der || der->size() < 2) return std::nullopt;
    const BYTE lengthByte = (*der)[1];
    // For example, serial 0x0102 encodes as 02 02 01 02; the length byte 0x02 is below 0x80, so
    // the header is 2 bytes and the result is 02 01. A long-form length byte 0x81 adds one length
    // byte, giving a 3-byte header.
    const size_t header = lengthByte < 0x80 ? 2 : 2 + (lengthByte & 0x7F);
    // A header that covers the whole encoding leaves no content octets, and that case is rejected.
    if (header >= der->size()) return std::nullopt;
    return std::vector<BYTE>(der->rbegin(), der->rend() - static_cast<ptrdiff_t>(header));
}

std::optional<std::vector<BYTE>> NameBytesOf(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t length = 0;
    // The DER pointer belongs to the name, so its bytes are copied to outlive the X509.
    if (X509_NAME_get0_der(name, &der, &length) != 1) return std::nullopt;
    return std::vector<BYTE>(der, der + length);
}

std::optional<FILETIME> FileTimeOfAsn1(const ASN1_TIME* time) {
    std::tm fields{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
    const auto ticks = TicksOfCivil(
        {fields.tm_year + 1900, static_cast<unsigned>(fields.tm_mon + 1),
         static_cast<unsigned>(fields.tm_mday), static_cast<unsigned>(fields.tm_hour),
         static_cast<unsigned>(fields.tm_min), static_cast<unsigned>(fields.tm_sec), 0});
    if (!ticks) return std::nullopt;
    return FileTimeOf(*ticks);
}

std::unique_ptr<CertContextImpl> MakeContext(DWORD encodingType, const BYTE* bytes, DWORD length) {
    X509Ptr certificate = DecodeCertificate(bytes, length);
    if (!certificate) return nullptr;
    auto serial = SerialNumberOf(certificate.get());
    auto issuer = NameBytesOf(X509_get_issuer_name(certificate.get()));
    auto subject = NameBytesOf(X509_get_subject_name(certificate.get()));
    auto notBefore = FileTimeOfAsn1(X509_get0_notBefore(certificate.get()));
    auto notAfter = FileTimeOfAsn1(X509_get0_notAfter(certificate.get()));
    // A single missing field rejects the certificate, so no context is ever left with a
    // part-filled CERT_INFO.
    if (!serial || !issuer || !subject || !notBefore || !notAfter) return nullptr;

    auto context = std::make_unique<CertContextImpl>();
    // pbCertEncoded points at this copy, so the caller's buffer may be freed once creation
    // returns.
    context->encoded.assign(bytes, bytes + length);
    context->serialNumber = std::move(*serial);
    context->issuer = std::move(*issuer);
    context->subject = std::move(*subject);

    CERT_INFO& info = context->info;
    // OpenSSL reports 0, 1 or 2 for v1, v2 or v3, the same values as CERT_V1 to CERT_V3.
    info.dwVersion = static_cast<DWORD>(X509_get_version(certificate.get()));
    // The blobs are set only after the vectors reach their place in the context, so they point at
    // storage the context owns.
    info.SerialNumber = BlobOf(context->serialNumber);
    info.Issuer = BlobOf(context->issuer);
    info.NotBefore = *notBefore;
    info.NotAfter = *notAfter;
    info.Subject = BlobOf(context->subject);

    context->dwCertEncodingType = encodingType;
    context->pbCertEncoded = context->encoded.data();
    context->cbCertEncoded = length;
    context->pCertInfo = &context->info;
    context->hCertStore = nullptr;
    // The decoded X509 is kept so that NativeCertificateOfContext can hand it out without decoding
    // again.
    context->native = std::move(certificate);
    return context;
}

}  // namespace

X509Ptr crypt32_detail::DecodeCertificate(const BYTE* bytes, DWORD length) {
    if (bytes == nullptr || length == 0) return nullptr;
    const unsigned char* cursor = bytes;
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    // d2i_X509 advances cursor past what it consumed. Any bytes after one certificate reject the
    // input, so two concatenated certificates give null.
    if (certificate && cursor != bytes + length) return nullptr;
    return certificate;
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return nullptr;
    PCCERT_CONTEXT context =
        MakeContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded).release();
    if (context != nullptr) {
        std::lock_guard guard(LiveLock);
        LiveContexts.insert(context);
    }
    return context;
}

X509Ptr NativeCertificateOfContext(PCCERT_CONTEXT context) {
    if (context == nullptr) return nullptr;
    {
        std::lock_guard guard(LiveLock);
        // Only contexts made here are CertContextImpl objects. A CERT_CONTEXT filled in by the
        // caller falls through to decoding its bytes.
        if (LiveContexts.count(context) != 0) {
            X509* native = ImplOf(context)->native.get();
            // The extra reference lets the returned owner's X509_free leave the context's own X509
            // alive.
            X509_up_ref(native);
            return X509Ptr(native);
        }
    }
    return DecodeCertificate(context->pbCertEncoded, context->cbCertEncoded);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext != nullptr) {
        // A relaxed increment is enough because the caller already holds a reference that keeps
        // the context alive.
        ImplOf(pCertContext)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == nullptr) return TRUE;
    const CertContextImpl* context = ImplOf(pCertContext);
    // fetch_sub returns the previous count, so 1 means this call dropped the last reference.
    // acq_rel orders the other holders' earlier work before the delete.
    if (context->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        {
            std::lock_guard guard(LiveLock);
            LiveContexts.erase(pCertContext);
        }
        delete context;
    }
    return TRUE;
}

LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, const CERT_INFO* pCertInfo) {
    if (pCertInfo == nullptr) return 1;
    FILETIME now{};
    if (pTimeToVerify == nullptr) {
        GetSystemTimeAsFileTime(&now);
        pTimeToVerify = &now;
    }
    // Both comparisons are strict, so a moment equal to NotBefore or NotAfter gives 0.
    const uint64_t moment = TicksOf(*pTimeToVerify);
    if (moment < TicksOf(pCertInfo->NotBefore)) return -1;
    if (moment > TicksOf(pCertInfo->NotAfter)) return 1;
    return 0;
}

}  // namespace win
