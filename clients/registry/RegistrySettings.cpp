/*
 * Defines the single `Registry` instance and fills its four texts from the agent settings; the
 * time limits keep their defaults.
 */
#include "clients/registry/RegistrySettings.h"

#include "common/Settings.h"

TRegistrySettings Registry;

void LoadRegistrySettings(const TAgentSettings& settings) {
    Registry.endpointUrl = settings.registryEndpoint;
    Registry.namespaceUri = settings.registryNamespace;
    Registry.userName = settings.registryUser;
    Registry.password = settings.registryPassword;
}
