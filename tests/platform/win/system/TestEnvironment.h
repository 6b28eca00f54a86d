#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// Points the private temporary folder at a fresh scratch folder: sets
// XDG_RUNTIME_DIR, so the folder becomes <scratch>/quillet-<uid>.
class PrivateTempFixture {
public:
    PrivateTempFixture() : runtimeDir_("XDG_RUNTIME_DIR", scratch_.Path().string()) {}
    const TempDir& Scratch() const { return scratch_; }
    std::string ExpectedFolder() const {
        return scratch_ / ("quillet-" + std::to_string(geteuid()));
    }

private:
    TempDir scratch_;
    ScopedEnv runtimeDir_;
};
