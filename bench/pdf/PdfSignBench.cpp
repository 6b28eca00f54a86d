// Times one "/signPDF" handler call in process: session guard, working
// copy, certificate step, signing with the visible stamp, copy to the
// output and removal of the working copy.
//   pdf_sign_bench INPUT OUTPUT CERT.pem KEY.pem STORE_DIR
// STORE_DIR holds ROOT (and CA) with the signer's issuers. Prints the time
// in ms.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/AgentState.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "signing/PdfSigner.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT CERT.pem KEY.pem STORE_DIR\n", argv[0]);
        return 1;
    }
    TAgentSettings settings;
    settings.storeDir = argv[5];
    settings.dialogProgram = "/nonexistent";  // the held certificate signs; no dialog
    InstallSettings(settings);
    TElX509Certificate certificate;
    if (certificate.LoadFromFileAuto(argv[3], "") != 0 ||
        certificate.LoadKeyFromFileAuto(argv[4], "") != 0) {
        std::fprintf(stderr, "cannot load %s / %s\n", argv[3], argv[4]);
        return 1;
    }
    FileSign.chosenStore.Add(certificate);
    const char session[] = "00112233445566778899aabbccddeeff";
    Session.sessionId.Set(Utf8ToWide(session));
    Session.expiry = static_cast<int64_t>(std::time(nullptr)) + 1800;

    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    HandleSignPDF(session, argv[1], argv[2], "", "Benchmark", 1, 50, 50, 200, 40, reply);
    const auto end = std::chrono::steady_clock::now();
    if (reply.empty()) {
        std::fprintf(stderr, "signPDF failed: %s\n", WideToUtf8(LastErrorText.Text()).c_str());
        return 1;
    }
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(end - start).count());
    return 0;
}
