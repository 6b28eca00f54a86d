#pragma once

#include <utility>

#include "common/Settings.h"

// Installs the agent's settings for a test and puts back the settings that
// were installed before when it goes. The settings are process-wide, so a
// test that changes them holds one of these: nothing leaks into the next.
//   TAgentSettings settings = Settings();
//   settings.dialogProgram = dialog.Program();
//   ScopedSettings swapped(settings);
class ScopedSettings {
public:
    explicit ScopedSettings(TAgentSettings settings) : previous_(Settings()) {
        InstallSettings(std::move(settings));
    }
    ~ScopedSettings() { InstallSettings(previous_); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    TAgentSettings previous_;
};
