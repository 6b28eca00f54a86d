// Linked into every test program: a peer that closes while a test writes
// (OpenSSL writes with plain write()) must fail that write, not kill the
// whole test program.
#include <csignal>

namespace {

const bool kSigpipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace
