// Times SignXml on one file: the whole signer as /fileSign runs it (copy,
// load, certificate step, signing, save), in process.
//   xml_sign_bench INPUT CERT.pem KEY.pem STORE_DIR RUNS
// STORE_DIR holds ROOT with the issuing CA. Prints the median in ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/AgentState.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "signing/XmlSigner.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s INPUT CERT.pem KEY.pem STORE_DIR RUNS\n", argv[0]);
        return 1;
    }
    TAgentSettings settings;
    settings.storeDir = argv[4];
    settings.dialogProgram = "/nonexistent";  // the held certificate signs; no dialog
    InstallSettings(settings);
    TElX509Certificate certificate;
    if (certificate.LoadFromFileAuto(argv[2], "") != 0 ||
        certificate.LoadKeyFromFileAuto(argv[3], "") != 0) {
        std::fprintf(stderr, "cannot load %s / %s\n", argv[2], argv[3]);
        return 1;
    }
    FileSign.chosenStore.Add(certificate);
    FileSign.validationTime = static_cast<int64_t>(std::time(nullptr));

    const std::u16string source = Utf8ToWide(argv[1]);
    const std::u16string working = Utf8ToWide(std::string(argv[1]) + ".signed.xml");
    std::vector<double> times;
    for (int run = 0; run < std::max(1, std::atoi(argv[5])); ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::u16string result = SignXml(source, working);
        const auto end = std::chrono::steady_clock::now();
        if (result != u"0") {
            std::fprintf(stderr, "SignXml failed: %s\n", WideToUtf8(result).c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    return 0;
}
