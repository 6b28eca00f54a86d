#pragma once

#include <stdexcept>
#include <string>

// The agent's settings, read once at start-up from an INI file:
// $QUILLET_CONFIG, else ${XDG_CONFIG_HOME:-$HOME/.config}/quillet/quillet.conf.
//
//   [registry] endpoint, namespace, user, password
//   [server]   key_password
//   [store]    dir
//   [dialog]   program
//
// A missing file, a missing key and a key with an empty value all mean the
// default. A value ends at " ;" (an inline comment). The password fields are
// secrets: nothing here prints, logs or quotes them.
struct TAgentSettings {
    std::string registryEndpoint;   // registry.endpoint; no default
    std::string registryNamespace;  // registry.namespace; no default
    std::string registryUser;       // registry.user; default "tanvex"
    std::string registryPassword;   // registry.password; no default
    std::string serverKeyPassword;  // server.key_password; empty when the key has none
    // store.dir; default ${XDG_DATA_HOME:-$HOME/.local/share}/quillet/certstore
    std::string storeDir;
    std::string dialogProgram;  // dialog.program; default "zenity"
};

// A settings file that cannot be used. The message names the file and, for
// a bad line, its number ("quillet: <file>:<line>: <reason>"); it never
// holds a value.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of the settings file from the environment.
std::string SettingsFilePath();

// Reads the settings file of the environment. Throws SettingsError.
TAgentSettings LoadSettings();

// Reads `path` (a missing file gives every default). Throws SettingsError
// for an unreadable file, a malformed line, a line longer than the parser
// takes, or an unknown section (at its own line, keys or not) or key.
TAgentSettings LoadSettingsFile(const std::string& path);

// The process-wide settings: start-up installs them once, before any other
// thread runs; every layer reads them afterwards. Before installation they
// are the defaults.
void InstallSettings(TAgentSettings settings);
const TAgentSettings& Settings();
