/*
 * Turns a failing NSPR or NSS call into one printed report and can end the process after shutting
 * NSS and NSPR down. Texts come from the sorted error table, searched by bisection. The table's
 * order is checked once per process, on the first lookup, because a misordered table would make
 * the search miss rows. Codes the table lacks fall back to NSPR's own text.
 */
#include "tlsprobe/ErrorReport.h"

#include <nss.h>
#include <prerror.h>
#include <prinit.h>
#include <ssl.h>

#include <cstdlib>
#include <limits>
#include <mutex>

namespace tlsprobe {
namespace {

constexpr const char* kUnknownCodeText = "Unknown error code";

// The third line of a report for a code the table lacks: the library's own
// text when it knows the code (newer codes than the table holds), else a
// plain notice.
const char* text_for_report(PRErrorCode code) {
    if (const char* text = lookup_error_text(code)) {
        return text;
    }
    if (PR_ErrorToName(code) != nullptr) {
        return PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    }
    return kUnknownCodeText;
}

// Halves the range [lo, hi] until the two are adjacent, without testing the end rows inside the
// loop, and then tests both ends. For the 302 rows the first mid is 150. A code below the first
// row ends with lo 0 and hi 1 and returns nullptr. Results are correct only while the table is
// ascending.
const char* search_error_table(std::int32_t code) {
    const auto& rows = error_text_table;
    int lo = 0;
    int hi = kErrorTextRowCount - 1;
    while (lo + 1 < hi) {
        const int mid = (lo + hi) / 2;
        if (code == rows[mid].code) {
            return rows[mid].text;
        }
        if (code < rows[mid].code) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    if (rows[lo].code == code) {
        return rows[lo].text;
    }
    if (rows[hi].code == code) {
        return rows[hi].text;
    }
    return nullptr;
}

}  // namespace

int check_error_table_order(std::span<const ErrorTextRow> rows, std::FILE* out) {
    int faults = 0;
    std::int32_t previousCode = std::numeric_limits<std::int32_t>::min();
    const char* previousText = "";
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const ErrorTextRow& row = rows[index];
        // Equal codes are flagged too, because with a duplicate the search could return either
        // row's text.
        if (row.code <= previousCode) {
            std::fprintf(out,
                         "sequence error in error strings at item %d\nerror %d (%s)\nshould come "
                         "after \nerror %d (%s)\n",
                         static_cast<int>(index), previousCode, previousText, row.code, row.text);
            ++faults;
        }
        previousCode = row.code;
        previousText = row.text;
    }
    return faults;
}

const char* lookup_error_text(std::int32_t code) {
    // Connection threads may look up their first code at the same moment.
    static std::once_flag orderChecked;
    std::call_once(orderChecked, [] { check_error_table_order(error_text_table, stderr); });
    return search_error_table(code);
}

// Reads the calling thread's own code, so each connection thread reports its own failure.
void report_error(const char* function) {
    const PRErrorCode code = PR_GetError();
    std::printf("Error in function %s: %d\n - %s\n", function, code, text_for_report(code));
}

SECStatus shutdown_nss() {
    SSL_ClearSessionCache();
    return NSS_Shutdown();
}

// Empties the session cache before NSS_Shutdown and cleans up NSPR last. A failing shutdown here
// is not reported.
void report_error_and_exit(const char* function) {
    report_error(function);
    shutdown_nss();
    PR_Cleanup();
    std::exit(1);
}

}  // namespace tlsprobe
