#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Runs a signer's work on the file at `inputPath` within a work budget
// sized to that file. Work that passes the budget answers `budgetCode`
// (the signer's code for a document it cannot handle) with nothing written;
// a stop goes on as win::TWorkInterrupted, so that the request fails as a
// whole. A check that a library or a copy reported as its own failure is
// seen here too: the interrupt stays latched until the budget ends.
std::u16string SignWithinBudget(const std::u16string& inputPath, const char16_t* budgetCode,
                                const std::function<std::u16string()>& sign);

// The same for an input of `inputBytes` that the signer has open already.
std::u16string SignWithinBudget(uint64_t inputBytes, const char16_t* budgetCode,
                                const std::function<std::u16string()>& sign);
