// tlsprobe: opens TLS connections to a server, fetches its test page and
// prints what comes back with the negotiated security parameters.

#include <nss.h>
#include <pk11pub.h>
#include <plgetopt.h>
#include <prinit.h>
#include <ssl.h>
#include <sslproto.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tlsprobe/CipherLetters.h"
#include "tlsprobe/ErrorReport.h"
#include "tlsprobe/ProbeSettings.h"
#include "tlsprobe/ThreadTable.h"

namespace tlsprobe {
namespace {

// Holds options used only during setup, unlike probeSettings, which the connection threads read.
struct CommandLine {
    std::string programName;
    int connections = 1;
    std::string databaseDirectory = ".";
    std::optional<std::string> cipherLetters;
};

[[noreturn]] void print_usage(const std::string& programName) {
    std::fprintf(stderr,
                 "Usage: %s [-n rsa_nickname] -p port [-d dbdir] [-c connections]\n"
                 "          [-w dbpasswd] [-C cipher(s)] hostname\n",
                 programName.c_str());
    std::exit(1);
}

// Offers the socket's PIN argument once; a retry gets no password.
char* database_password(PK11SlotInfo* /*slot*/, PRBool retry, void* arg) {
    // Returning nullptr on a retry stops NSS from asking again with the same wrong password. The
    // copy is made with PORT_Strdup because NSS takes ownership of the returned string.
    if (retry || arg == nullptr) {
        return nullptr;
    }
    return PORT_Strdup(static_cast<const char*>(arg));
}

// Reads options until the end or the first malformed one; what was read up
// to there stands.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine commandLine;
    commandLine.programName = argc > 0 ? argv[0] : "tlsprobe";
    PLOptState* options = PL_CreateOptState(argc, argv, "C:c:d:n:p:w:");
    while (PL_GetNextOpt(options) == PL_OPT_OK) {
        const char* value = options->value;
        switch (options->option) {
            // Option '\0' is a word without a dash and is taken as the host; a later one replaces
            // an earlier one.
            case '\0':
                probeSettings.host = value;
                break;
            case 'C':
                commandLine.cipherLetters = value;
                break;
            case 'c':
                // atoi gives 0 for text that is not a number. Any count below 2 runs connection 1
                // only.
                commandLine.connections = std::atoi(value);
                break;
            case 'd':
                commandLine.databaseDirectory = value;
                break;
            case 'n':
                probeSettings.nickname = value;
                break;
            case 'p':
                // Values above 65535 wrap, e.g. 70000 becomes 4464. A non-number gives 0, which
                // run rejects with the usage text.
                probeSettings.port = static_cast<std::uint16_t>(std::atoi(value));
                break;
            case 'w':
                probeSettings.password = value;
                break;
        }
    }
    PL_DestroyOptState(options);
    return commandLine;
}

void select_cipher_letters(const std::string& letters, const std::string& programName) {
    disable_all_ciphers();
    for (const char letter : letters) {
        // Any character that is not an ASCII letter prints the usage and exits, leaving the suites
        // set so far.
        if (!is_ascii_letter(letter)) {
            print_usage(programName);
        }
        // Suites this NSS no longer implements are refused; that is ignored.
        if (const auto suite = cipher_suite_for_letter(letter)) {
            SSL_CipherPrefSetDefault(*suite, PR_TRUE);
        }
    }
}

int run(int argc, char** argv) {
    PR_Init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
    const CommandLine commandLine = parse_command_line(argc, argv);
    if (probeSettings.port == 0 || !probeSettings.host) {
        print_usage(commandLine.programName);
    }

    PK11_SetPasswordFunc(database_password);
    if (NSS_Init(commandLine.databaseDirectory.c_str()) != SECSuccess) {
        report_error_and_exit("NSS_Init");
    }
    // Applies domestic policy first and then enables the NULL-MD5 suite. With -C,
    // select_cipher_letters runs last, so its settings are applied over these.
    NSS_SetDomesticPolicy();
    SSL_CipherPrefSetDefault(SSL_RSA_WITH_NULL_MD5, PR_TRUE);
    if (commandLine.cipherLetters) {
        select_cipher_letters(*commandLine.cipherLetters, commandLine.programName);
    }

    // Returns only after every connection thread has been joined and the thread table freed.
    run_client(probeSettings.port, commandLine.connections, probeSettings.host->c_str());

    // A failed NSS shutdown ends the run with status 1 and skips PR_Cleanup.
    if (shutdown_nss() != SECSuccess) {
        return 1;
    }
    PR_Cleanup();
    return 0;
}

}  // namespace
}  // namespace tlsprobe

int main(int argc, char** argv) { return tlsprobe::run(argc, argv); }
