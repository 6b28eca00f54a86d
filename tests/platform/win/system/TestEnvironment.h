#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/TempDir.h"

// Sets or unsets an environment variable for the life of the object and
// puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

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
