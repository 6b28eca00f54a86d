#pragma once

// Hands the agent's settings to the platform layers that the signing
// handlers use: the store folder (store.dir), the dialog program
// (dialog.program) and the password prompt for protected keys. The settings
// are fixed once start-up has installed them, so applying them again is
// harmless; every handler that opens a store or a dialog does so first.
void ApplySigningSettings();
