#include "common/Settings.h"

#include <ini.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "win/crypt32/CertStore.h"
#include "win/ui/DialogProgram.h"
#include "win/ui/PasswordDialog.h"

namespace {

constexpr const char* kDefaultRegistryUser = "tanvex";

// Start-up prints a settings error as it stands, like the agent's other
// start-up errors.
constexpr const char* kPrefix = "quillet: ";

// An absolute path from the environment, or empty (the XDG rule: a
// relative value is ignored).
std::string AbsoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// ${VARIABLE:-$HOME/fallback}
std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
    std::string folder = AbsoluteFromEnv(variable);
    return folder.empty() ? HomeFolder() + "/" + fallbackUnderHome : folder;
}

TAgentSettings Defaults() {
    TAgentSettings settings;
    settings.registryUser = kDefaultRegistryUser;
    settings.storeDir = XdgFolder("XDG_DATA_HOME", ".local/share") + "/quillet/certstore";
    settings.dialogProgram = win::kDefaultDialogProgram;
    return settings;
}

// Where each "section.key" goes.
using TFieldMap = std::map<std::string, std::string TAgentSettings::*, std::less<>>;

const TFieldMap& Fields() {
    static const TFieldMap fields{
        {"registry.endpoint", &TAgentSettings::registryEndpoint},
        {"registry.namespace", &TAgentSettings::registryNamespace},
        {"registry.user", &TAgentSettings::registryUser},
        {"registry.password", &TAgentSettings::registryPassword},
        {"server.key_password", &TAgentSettings::serverKeyPassword},
        {"store.dir", &TAgentSettings::storeDir},
        {"dialog.program", &TAgentSettings::dialogProgram},
    };
    return fields;
}

bool KnownSection(std::string_view section) {
    const auto next = Fields().lower_bound(section);
    return next != Fields().end() && next->first.starts_with(section) &&
           next->first.size() > section.size() && next->first[section.size()] == '.';
}

// The parser's reader and handler share this: the reader counts lines so
// that the handler's complaints carry the line the parser reports.
struct TParse {
    FILE* file;
    TAgentSettings settings;
    int line = 0;
    // A key line came after the last section line, so that an indented line
    // continues that key's value.
    bool keySinceSection = false;
    int firstErrorLine = 0;
    std::string firstErrorReason = {};

    void Fail(const std::string& reason) {
        if (firstErrorLine != 0) return;
        firstErrorLine = line;
        firstErrorReason = reason;
    }
};

// The name of the section that `line` opens, as the parser reads it: a line
// whose first character past blanks is "[", not indented under a key (that
// continues the key's value), up to the first "]" before a " ;" comment.
std::optional<std::string_view> SectionName(std::string_view line, bool atStart,
                                            bool keySinceSection) {
    if (atStart && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    const size_t first = line.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos || line[first] != '[') return std::nullopt;
    if (first > 0 && keySinceSection) return std::nullopt;
    bool afterBlank = false;
    for (size_t i = first + 1; i < line.size(); ++i) {
        if (line[i] == ']') return line.substr(first + 1, i - first - 1);
        if (afterBlank && line[i] == ';') break;
        afterBlank = std::isspace(static_cast<unsigned char>(line[i])) != 0;
    }
    return std::nullopt;  // malformed: the parser reports it
}

char* ReadLine(char* buffer, int size, void* stream) {
    auto* parse = static_cast<TParse*>(stream);
    if (std::fgets(buffer, size, parse->file) == nullptr) return nullptr;
    ++parse->line;
    const size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] != '\n' && !std::feof(parse->file)) {
        // The parser would read the rest as a line of its own.
        parse->Fail("line longer than " + std::to_string(size - 2) + " characters");
        int c;
        while ((c = std::fgetc(parse->file)) != EOF && c != '\n') {
        }
        buffer[0] = '\0';
    }
    // Checked here, so that an unknown section is named at its own line, even
    // when no key follows it.
    if (const auto section = SectionName(buffer, parse->line == 1, parse->keySinceSection)) {
        parse->keySinceSection = false;
        if (!KnownSection(*section)) parse->Fail("unknown section " + std::string(*section));
    }
    return buffer;
}

int OnValue(void* user, const char* section, const char* key, const char* value) {
    auto* parse = static_cast<TParse*>(user);
    parse->keySinceSection = true;
    const std::string name = std::string(section) + "." + key;
    const auto field = Fields().find(name);
    if (field == Fields().end()) {
        parse->Fail("unknown setting " + name);
        return 0;
    }
    if (value[0] != '\0') parse->settings.*(field->second) = value;
    return 1;
}

struct TFileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string SettingsFilePath() {
    if (const char* path = std::getenv("QUILLET_CONFIG"); path != nullptr && path[0] != '\0') {
        return path;
    }
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/quillet/quillet.conf";
}

TAgentSettings LoadSettings() { return LoadSettingsFile(SettingsFilePath()); }

TAgentSettings LoadSettingsFile(const std::string& path) {
    const std::unique_ptr<FILE, TFileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        if (errno == ENOENT) return Defaults();
        throw SettingsError(kPrefix + path + ": " + std::strerror(errno));
    }
    TParse parse{.file = file.get(), .settings = Defaults()};
    const int errorLine = ini_parse_stream(ReadLine, &parse, OnValue, &parse);
    if (errorLine < 0) throw SettingsError(kPrefix + path + ": cannot be read");
    if (errorLine == 0 && parse.firstErrorLine == 0 && std::ferror(file.get())) {
        throw SettingsError(kPrefix + path + ": " + std::strerror(errno));
    }
    if (errorLine > 0 || parse.firstErrorLine > 0) {
        // The parser reports its first bad line; ours may be earlier or the same.
        const bool ours =
            parse.firstErrorLine > 0 && (errorLine == 0 || parse.firstErrorLine <= errorLine);
        const int line = ours ? parse.firstErrorLine : errorLine;
        const std::string reason = ours ? parse.firstErrorReason : "malformed line";
        throw SettingsError(kPrefix + path + ":" + std::to_string(line) + ": " + reason);
    }
    return parse.settings;
}

namespace {

// The platform layers that the signing handlers reach take their part of the
// settings here, so that they are always configured as the settings say.
void ApplyToPlatform(const TAgentSettings& settings) {
    win::SetCertStoreFolder(settings.storeDir);
    win::SetDialogProgram(settings.dialogProgram);
    win::SetKeyPasswordPrompt(&win::AskPasswordDialog);
}

TAgentSettings& Installed() {
    static TAgentSettings settings = [] {
        TAgentSettings defaults = Defaults();
        ApplyToPlatform(defaults);
        return defaults;
    }();
    return settings;
}

}  // namespace

void InstallSettings(TAgentSettings settings) {
    Installed() = std::move(settings);
    ApplyToPlatform(Installed());
}

const TAgentSettings& Settings() { return Installed(); }
