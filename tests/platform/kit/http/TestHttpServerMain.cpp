// The test server as a program, for the benchmark:
//   http_test_server [--port N] [--tls CERTIFICATE KEY]
// Prints "listening PORT" and serves until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TestHttpServer.h"
#include "kit/x509/TElMemoryCertStorage.h"

int main(int argc, char** argv) {
    int port = 0;
    const char* certificateFile = nullptr;
    const char* keyFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A flag without its value, or any unknown argument, falls through to the usage message
        // and exit code 2. atoi turns a non-number into 0, which asks for an ephemeral port.
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
            certificateFile = argv[++i];
            keyFile = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--tls CERTIFICATE KEY]\n", argv[0]);
            return 2;
        }
    }
    TElMemoryCertStorage storage;
    if (certificateFile) {
        TElX509Certificate certificate;
        // The key is loaded into the same certificate object as the certificate; if either load
        // fails, the program exits with code 1.
        if (certificate.LoadFromFileAuto(certificateFile, "") != 0 ||
            certificate.LoadKeyFromFileAuto(keyFile, "") != 0) {
            std::fprintf(stderr, "cannot load %s / %s\n", certificateFile, keyFile);
            return 1;
        }
        storage.Add(certificate);
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created after this inherit the mask, so both signals stay pending until sigwait
    // takes them on the main thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts

    // Events are not recorded, so a long-running server keeps no growing event lists.
    TestHttpServer server(certificateFile ? &storage : nullptr, port, false);
    if (!server.Listening()) {
        std::fprintf(stderr, "cannot listen on port %d\n", port);
        return 1;
    }
    std::printf("listening %d\n", server.Port());
    std::fflush(stdout);
    int signal = 0;
    // Returning destroys server, whose destructor stops the accept loop and joins every connection
    // thread.
    sigwait(&stopSignals, &signal);
    return 0;
}
