#include "TlsSession.h"

#include <algorithm>
#include <climits>

#include "kit/SBException.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "kit/x509/detail/NativeHandles.h"
#include "scope/OpenSslScope.h"

using namespace openssl_scope;

namespace {

constexpr int kCloseNotify = 0;
constexpr size_t kReadChunk = 16 * 1024;

[[noreturn]] void FailSetup(const std::string& what) {
    throw SBException("TLS setup failed: " + what + " " + TakeErrorText());
}

SslCtxPtr MakeContext(const TElMemoryCertStorage& storage) {
    SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context) FailSetup("context");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
    int leaf = -1;
    for (int i = 0; i < storage.Count() && leaf < 0; ++i) {
        if (storage.Certificates(i)->PrivateKeyExists() && storage.Certificates(i)->Loaded())
            leaf = i;
    }
    if (leaf < 0) throw SBException("No server certificate with a private key");
    const TElX509Certificate& certificate = *storage.Certificates(leaf);
    if (SSL_CTX_use_certificate(context.get(), NativeCertificate(certificate)) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), NativePrivateKey(certificate)) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        FailSetup("server certificate");
    }
    for (int i = 0; i < storage.Count(); ++i) {
        if (i != leaf && storage.Certificates(i)->Loaded() &&
            SSL_CTX_add1_chain_cert(context.get(), NativeCertificate(*storage.Certificates(i))) !=
                1) {
            FailSetup("chain certificate");
        }
    }
    // Sessions resume through tickets, which keep no state here; a cache
    // shared by every connection would only grow.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    return context;
}

// One context for every connection that uses the storage, made once for as
// long as its certificates stay as they are.
std::shared_ptr<SSL_CTX> SharedContext(const TElMemoryCertStorage& storage) {
    const auto product = storage.Product([&storage] {
        return std::shared_ptr<const void>(MakeContext(storage).release(), SSL_CTX_free);
    });
    return std::const_pointer_cast<SSL_CTX>(std::static_pointer_cast<const SSL_CTX>(product));
}

}  // namespace

struct TlsSession::Handles {
    std::shared_ptr<SSL_CTX> context;
    SslPtr ssl;
    BIO* input = nullptr;   // owned by ssl
    BIO* output = nullptr;  // owned by ssl
};

TlsSession::TlsSession(const TElMemoryCertStorage& storage)
    : handles_(std::make_unique<Handles>()) {
    handles_->context = SharedContext(storage);
    handles_->ssl.reset(SSL_new(handles_->context.get()));
    if (!handles_->ssl) FailSetup("session");
    handles_->input = BIO_new(BIO_s_mem());
    handles_->output = BIO_new(BIO_s_mem());
    if (!handles_->input || !handles_->output) {
        BIO_free(handles_->input);
        BIO_free(handles_->output);
        FailSetup("buffers");
    }
    // An empty memory buffer asks for more data instead of reporting its end.
    BIO_set_mem_eof_return(handles_->input, -1);
    SSL_set_bio(handles_->ssl.get(), handles_->input, handles_->output);
    SSL_set_accept_state(handles_->ssl.get());
    SSL_set_app_data(handles_->ssl.get(), this);
    SSL_set_info_callback(handles_->ssl.get(), &InfoCallback);
}

TlsSession::~TlsSession() = default;

void TlsSession::InfoCallback(const SSL* ssl, int where, int ret) {
    if ((where & SSL_CB_ALERT) == 0) return;
    auto* self = static_cast<TlsSession*>(SSL_get_app_data(ssl));
    const int description = ret & 0xFF;
    if (!self || description == kCloseNotify) return;
    self->alerts_.push_back({description, (ret >> 8) == SSL3_AL_FATAL, (where & SSL_CB_READ) != 0});
}

bool TlsSession::Handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(handles_->ssl.get());
    if (result == 1) {
        established_ = true;
        justEstablished_ = true;
        return true;
    }
    const int error = SSL_get_error(handles_->ssl.get(), result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    failed_ = true;
    return false;
}

bool TlsSession::Receive(const void* data, size_t size, std::string& plaintext) {
    if (failed_) return false;
    if (size > 0 &&
        BIO_write(handles_->input, data, static_cast<int>(size)) != static_cast<int>(size)) {
        failed_ = true;
        return false;
    }
    if (!established_ && (!Handshake() || !established_)) return !failed_;
    char buffer[kReadChunk];
    while (!peerClosed_) {
        ERR_clear_error();
        const int n = SSL_read(handles_->ssl.get(), buffer, sizeof(buffer));
        if (n > 0) {
            plaintext.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const int error = SSL_get_error(handles_->ssl.get(), n);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
        if (error == SSL_ERROR_ZERO_RETURN) {
            peerClosed_ = true;
            break;
        }
        failed_ = true;
        return false;
    }
    return true;
}

bool TlsSession::Encrypt(const std::string& plaintext) {
    if (failed_ || !established_ || shutdownSent_) return false;
    size_t offset = 0;
    while (offset < plaintext.size()) {
        const int chunk =
            static_cast<int>(std::min<size_t>(plaintext.size() - offset, INT_MAX / 2));
        ERR_clear_error();
        const int n = SSL_write(handles_->ssl.get(), plaintext.data() + offset, chunk);
        if (n <= 0) {
            ERR_clear_error();
            failed_ = true;
            return false;
        }
        offset += static_cast<size_t>(n);
    }
    return true;
}

void TlsSession::Shutdown() {
    if (!established_ || failed_ || shutdownSent_) return;
    shutdownSent_ = true;
    SSL_shutdown(handles_->ssl.get());
    ERR_clear_error();
}

std::string TlsSession::TakeOutput() {
    std::string bytes(BIO_ctrl_pending(handles_->output), '\0');
    if (!bytes.empty()) {
        const int n = BIO_read(handles_->output, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return bytes;
}

std::vector<TlsSession::Alert> TlsSession::TakeAlerts() {
    std::vector<Alert> taken;
    taken.swap(alerts_);
    return taken;
}

bool TlsSession::HasBufferedInput() const {
    return BIO_ctrl_pending(handles_->input) > 0 || SSL_has_pending(handles_->ssl.get()) == 1;
}

bool TlsSession::TakeJustEstablished() {
    const bool was = justEstablished_;
    justEstablished_ = false;
    return was;
}
