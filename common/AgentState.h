#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/WideTextBuffer.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "kit/x509/TElWinCertStorage.h"
#include "kit/x509/TElX509Certificate.h"
#include "win/crypt32/Crypt32.h"

// The agent's process-wide state, shared by the request handlers. The
// dispatcher runs one handler at a time under AgentStateLock, so handlers
// read and write these records without further locking.

// The one signing session of the agent.
struct TAgentSession {
    TWideTextBuffer sessionId{33};  // 32 lower-case hex digits, or empty
    int64_t expiry = 0;             // seconds since 1970 UTC; 0 = no session
};

// Start values of the Windows parameter blocks below.
win::CERT_SELECT_STRUCT_W StartSelectParams();
win::CRYPT_SIGN_MESSAGE_PARA StartSignPara();
win::CRYPT_VERIFY_MESSAGE_PARA StartVerifyPara();

// The certificate chosen in the certificate dialog, with its details.
struct TCertSelection {
    win::HCERTSTORE store = nullptr;
    win::PCCERT_CONTEXT certificate = nullptr;  // owned
    // The selection dialog: its title, one store and one chosen context. The
    // certificate handler points it at store, certificate and its filter
    // before each dialog.
    win::CERT_SELECT_STRUCT_W selectParams = StartSelectParams();
    TWideTextBuffer serialText{50};
    TWideTextBuffer subjectText{200};
    TWideTextBuffer dnText{1024};
    TWideTextBuffer issuerText{100};
    TWideTextBuffer notBeforeText{50};
    TWideTextBuffer notAfterText{50};
    win::SYSTEMTIME referenceTime{};  // wYear 0 = the current time
};

// The upload settings of the page.
struct TUploadSettings {
    std::string uploadUrl;    // empty = not set
    int32_t sizeLimit = 0;    // bytes; 0 or less = no limit
    std::string serverReply;  // UTF-8 body of the last successful upload
};

// Scratch of text signing and verification.
struct TRawSignState {
    // Detached SHA-1 signature carrying the signer's certificate; the signing
    // handler points pSigningCert and rgpMsgCert at the selected certificate.
    win::CRYPT_SIGN_MESSAGE_PARA signPara = StartSignPara();
    // The signer's certificate is the one the signature carries.
    win::CRYPT_VERIFY_MESSAGE_PARA verifyPara = StartVerifyPara();
    std::u16string dataText;            // the text signed or verified
    const win::BYTE* data = nullptr;    // its UTF-16LE code units, no terminator
    win::DWORD dataSize = 0;            // in bytes
    std::vector<win::BYTE> signedBlob;  // the last signature
    win::DWORD signedBlobSize = 0;
};

// The certificate chosen for file signing.
struct TFileSignState {
    // The kit's view of the system stores ("MY" before each selection).
    TElWinCertStorage winStore;
    TElMemoryCertStorage chosenStore;  // at most one certificate
    // Meaningful only while chosenStore holds a certificate.
    TElX509Certificate* chosenCertificate = nullptr;
    int64_t validationTime = 0;  // seconds since 1970 UTC
};

inline constexpr size_t kLastErrorCapacity = 10240;
inline constexpr size_t kBase64BufferSize = 20480;

// Work buffer of the base64 routines: encoding writes wide text into it,
// decoding writes bytes.
struct TBase64Buffer {
    alignas(char16_t) std::array<uint8_t, kBase64BufferSize> bytes{};
    char16_t* Wide() { return reinterpret_cast<char16_t*>(bytes.data()); }
    uint8_t* Bytes() { return bytes.data(); }
};

extern TAgentSession Session;
extern TCertSelection SelectedCert;
extern TFileSignState FileSign;
extern TRawSignState RawSign;
extern TUploadSettings Upload;
extern TWideTextBuffer LastErrorText;
extern TBase64Buffer Base64Buffer;
extern std::u16string SelectedFilePath;  // the path chosen in the last open dialog
extern const char ReplyBom[4];           // EF BB BF and a terminator
extern std::mutex AgentStateLock;

// Frees the selected certificate and closes its store.
void ReleaseSelectedCertificate();
// Empties the six detail texts of the selected certificate.
void ClearCertificateDetails();
// Removes the certificate chosen for file signing, if any.
void ForgetFileSigningCertificate();
