#pragma once

#include <chrono>
#include <string>

struct TAgentSettings;

// Settings of the registry client, set once at start-up and only read
// afterwards. The four texts are narrow (UTF-8), as the SOAP runtime takes them.
struct TRegistrySettings {
    std::string endpointUrl;          // where both operations are posted; empty: not configured
    std::string namespaceUri;         // the service's namespace and the base of both actions
    std::string userName = "tanvex";  // HTTP Basic user
    std::string password;             // HTTP Basic password; a secret, never logged

    // The agent holds its one handler lock while it waits for the registry,
    // so a registry that never answers must not hold it for ever.
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds sendReceiveTimeout{30'000};
};

extern TRegistrySettings Registry;

// Fills `Registry` from the agent's settings (registry.endpoint,
// registry.namespace, registry.user, registry.password); the time limits
// keep their values. Called once at start-up, before any handler runs.
void LoadRegistrySettings(const TAgentSettings& settings);
