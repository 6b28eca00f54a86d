#pragma once

// One form for every failure: the failing call, NSPR's error code for the
// thread and the code's English text.

#include <seccomon.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "tlsprobe/ErrorTextTable.h"

namespace tlsprobe {

// Prints "Error in function <name>: <code>\n - <text>\n" to standard output.
void report_error(const char* function);

// Empties the client session cache, whose entries hold the servers'
// certificates and would keep NSS busy, then shuts NSS down.
SECStatus shutdown_nss();

// report_error, then NSS and NSPR are shut down and the process ends with status 1.
[[noreturn]] void report_error_and_exit(const char* function);

// The table's text for the code, or nullptr when the table has no row for it.
const char* lookup_error_text(std::int32_t code);

// Writes one message to `out` for every row whose code is not above the code
// before it; returns how many there were.
int check_error_table_order(std::span<const ErrorTextRow> rows, std::FILE* out);

}  // namespace tlsprobe
