/*
 * Tests the settings loader. LoadSettingsFile parses an INI-like file into TAgentSettings,
 * SettingsFilePath picks the file from the environment, LoadSettings combines the two, and
 * InstallSettings sets what Settings() returns. SettingsFixture points HOME at a scratch folder
 * and clears the other variables the loader reads, so the defaults depend only on the test. The
 * tests cover defaults, comments and the byte order mark, the XDG fallbacks, and errors whose
 * message names the file and line but never a value. Each error case hides the value s3cret in its
 * file to check that it does not leak into the message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/Settings.h"
#include "platform/win/system/TestEnvironment.h"

namespace {

// A settings file in a scratch folder, with HOME and the XDG folders
// pointed into the scratch folder too.
class SettingsFixture : public testing::Test {
protected:
    std::string Write(const std::string& content) {
        // Each call truncates and rewrites the same file, so a test that writes twice sees only
        // the second content. The path is returned so it can go straight to the loader.
        std::ofstream(path_, std::ios::binary) << content;
        return path_;
    }
    std::string Home() const { return scratch_ / "home"; }

    // Members are initialized in declaration order, so scratch_ has to stay first: home_ and path_
    // are built from its path.
    TempDir scratch_;
    ScopedEnv home_{"HOME", scratch_ / "home"};
    // These variables are left unset for each test, so the defaults and paths fall back on HOME
    // unless a test sets them itself.
    ScopedEnv dataHome_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv configHome_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv config_{"QUILLET_CONFIG", std::nullopt};
    std::string path_ = scratch_ / "quillet.conf";
};

void ExpectDefaults(const TAgentSettings& settings, const std::string& home) {
    EXPECT_EQ(settings.registryEndpoint, "");
    EXPECT_EQ(settings.registryNamespace, "");
    EXPECT_EQ(settings.registryUser, "tanvex");
    EXPECT_EQ(settings.registryPassword, "");
    EXPECT_EQ(settings.serverKeyPassword, "");
    EXPECT_EQ(settings.storeDir, home + "/.local/share/quillet/certstore");
    EXPECT_EQ(settings.dialogProgram, "zenity");
}

TEST_F(SettingsFixture, missing_file_gives_every_default) {
    ExpectDefaults(LoadSettingsFile(scratch_ / "absent.conf"), Home());
}

TEST_F(SettingsFixture, empty_file_and_empty_values_give_the_defaults) {
    ExpectDefaults(LoadSettingsFile(Write("")), Home());
    // An empty value counts as unset rather than as an empty override, and a ';' after the '='
    // starts a comment even with no value before it.
    ExpectDefaults(LoadSettingsFile(Write("[registry]\n"
                                          "endpoint =               ; no default\n"
                                          "namespace =\n"
                                          "user =\n"
                                          "password =\n"
                                          "[server]\nkey_password =\n"
                                          "[store]\ndir =\n"
                                          "[dialog]\nprogram =\n")),
                   Home());
}

TEST_F(SettingsFixture, reads_every_key) {
    // The file starts with a UTF-8 byte order mark and both comment styles. As the cases show, a
    // ';' after a space ends the value, but the ';' and '=' inside p@ss=w;rd are kept, so only the
    // first '=' splits the key from its value.
    const TAgentSettings settings =
        LoadSettingsFile(Write("\xEF\xBB\xBF; Quillet\n"
                               "# another comment\n"
                               "[registry]\n"
                               "endpoint = http://registry.example/TanvexService/service?wsdl\n"
                               "namespace = http://registry.example/  ; ends in a slash\n"
                               "user = signer\n"
                               "password = p@ss=w;rd\n"
                               "\n"
                               "[server]\n"
                               "key_password = k3y\n"
                               "[store]\n"
                               "dir = /srv/certs\n"
                               "[dialog]\n"
                               "program = /usr/local/bin/fake-zenity\n"));
    EXPECT_EQ(settings.registryEndpoint, "http://registry.example/TanvexService/service?wsdl");
    EXPECT_EQ(settings.registryNamespace, "http://registry.example/");
    EXPECT_EQ(settings.registryUser, "signer");
    EXPECT_EQ(settings.registryPassword, "p@ss=w;rd");
    EXPECT_EQ(settings.serverKeyPassword, "k3y");
    EXPECT_EQ(settings.storeDir, "/srv/certs");
    EXPECT_EQ(settings.dialogProgram, "/usr/local/bin/fake-zenity");
}

TEST_F(SettingsFixture, later_value_of_a_key_wins) {
    EXPECT_EQ(LoadSettingsFile(Write("[dialog]\nprogram = a\nprogram = b\n")).dialogProgram, "b");
}

TEST_F(SettingsFixture, store_dir_default_follows_xdg_data_home) {
    // An absolute XDG_DATA_HOME replaces HOME/.local/share. A relative one is ignored, so under
    // the second, inner override the default goes back to HOME.
    ScopedEnv dataHome("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(LoadSettingsFile(Write("")).storeDir, "/data/home/quillet/certstore");
    ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(LoadSettingsFile(Write("")).storeDir, Home() + "/.local/share/quillet/certstore");
}

TEST_F(SettingsFixture, section_lines_may_be_indented_and_carry_a_comment) {
    const TAgentSettings settings =
        LoadSettingsFile(Write("  [store] ; where the certificates are\ndir = /srv/certs\n"
                               "[dialog]\nprogram = a\n"));
    EXPECT_EQ(settings.storeDir, "/srv/certs");
    EXPECT_EQ(settings.dialogProgram, "a");
}

TEST_F(SettingsFixture, indented_line_after_a_key_continues_its_value_not_a_section) {
    // The indented line is taken as more of the previous key's value, so "[x]" ends up as the
    // program instead of opening a section.
    EXPECT_EQ(LoadSettingsFile(Write("[dialog]\nprogram = a\n  [x]\n")).dialogProgram, "[x]");
}

struct TBadFileCase {
    const char* name;
    std::string content;
    std::string where;  // after the path, e.g. ":3: malformed line"
};

void PrintTo(const TBadFileCase& testCase, std::ostream* out) { *out << testCase.name; }

class SettingsBadFile : public SettingsFixture, public testing::WithParamInterface<TBadFileCase> {};

TEST_P(SettingsBadFile, names_the_file_and_line_but_no_value) {
    const std::string path = Write(GetParam().content);
    try {
        LoadSettingsFile(path);
        FAIL() << "accepted";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()), "quillet: " + path + GetParam().where);
        // Every case puts s3cret in the file, so this catches any message that quotes the content
        // of a line.
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
    }
}

// Line numbers count blank, comment and section lines, and a byte order mark does not shift them.
// A key before any section is named with an empty section, as ".password". The first problem in
// file order is reported, whether it is a syntax error or an unknown name. A line over 198
// characters is refused even when later lines are broken as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBadFile,
    testing::Values(
        TBadFileCase{"line_without_equals", "[registry]\npassword = s3cret\ns3cret\n",
                     ":3: malformed line"},
        TBadFileCase{"unclosed_section", "[registry\npassword = s3cret\n", ":1: malformed line"},
        TBadFileCase{"misspelt_key", "[registry]\nuser = a\npasword = s3cret\n",
                     ":3: unknown setting registry.pasword"},
        TBadFileCase{"unknown_section", "[registr]\npassword = s3cret\n",
                     ":1: unknown section registr"},
        TBadFileCase{"unknown_section_after_known_ones",
                     "[registry]\nuser = a\n\n; the store\n[stor]\ndir = s3cret\n",
                     ":5: unknown section stor"},
        TBadFileCase{"unknown_section_without_keys", "[registry]\nuser = a\n[sever]\n",
                     ":3: unknown section sever"},
        TBadFileCase{"unknown_section_with_a_comment", "[dialog]\n  [Store] ; ours\n",
                     ":2: unknown section Store"},
        TBadFileCase{"section_named_like_a_setting", "[registry.user]\n",
                     ":1: unknown section registry.user"},
        TBadFileCase{"section_named_like_a_prefix", "[dialo]\n", ":1: unknown section dialo"},
        TBadFileCase{"unknown_section_on_a_marked_first_line", "\xEF\xBB\xBF[x]\n",
                     ":1: unknown section x"},
        TBadFileCase{"key_outside_a_section", "password = s3cret\n",
                     ":1: unknown setting .password"},
        TBadFileCase{"first_of_two_errors_counts", "[x]\nkey = s3cret\n[registry]\nbroken\n",
                     ":1: unknown section x"},
        TBadFileCase{"syntax_error_before_unknown_key", "broken\n[x]\nkey = s3cret\n",
                     ":1: malformed line"},
        TBadFileCase{"line_too_long",
                     "[registry]\nendpoint = http://h/" + std::string(300, 'x') +
                         "\npassword = s3cret\nbroken\n",
                     ":2: line longer than 198 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFixture, long_line_error_keeps_the_line_count) {
    const std::string path =
        Write("[registry]\n; " + std::string(500, 'c') + "\nendpoint = a\nbroken\n");
    try {
        LoadSettingsFile(path);
        FAIL() << "accepted";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "quillet: " + path + ":2: line longer than 198 characters");
    }
}

TEST_F(SettingsFixture, unreadable_file_is_an_error_naming_it) {
    // A directory in place of the file makes the read fail.
    std::filesystem::create_directory(scratch_ / "folder.conf");
    try {
        LoadSettingsFile(scratch_ / "folder.conf");
        FAIL() << "accepted";
    } catch (const SettingsError& error) {
        EXPECT_EQ(
            std::string(error.what()).rfind("quillet: " + (scratch_ / "folder.conf").string(), 0),
            0u)
            << error.what();
    }
}

struct TPathCase {
    const char* name;
    std::optional<std::string> quilletConfig;
    std::optional<std::string> configHome;
    std::string expected;  // "~" stands for HOME
};

void PrintTo(const TPathCase& testCase, std::ostream* out) { *out << testCase.name; }

class SettingsPath : public SettingsFixture, public testing::WithParamInterface<TPathCase> {};

TEST_P(SettingsPath, comes_from_the_environment) {
    ScopedEnv config("QUILLET_CONFIG", GetParam().quilletConfig);
    ScopedEnv configHome("XDG_CONFIG_HOME", GetParam().configHome);
    std::string expected = GetParam().expected;
    // Expected paths under the home folder are written with ~ because HOME is the scratch folder,
    // which is known only at run time.
    if (expected.starts_with("~")) expected = Home() + expected.substr(1);
    EXPECT_EQ(SettingsFilePath(), expected);
}

// QUILLET_CONFIG wins when it is not empty. Otherwise an absolute XDG_CONFIG_HOME gives
// XDG_CONFIG_HOME/quillet/quillet.conf, and anything else falls back to
// HOME/.config/quillet/quillet.conf.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPath,
    testing::Values(
        TPathCase{"quillet_config_first", "/etc/q.conf", "/cfg", "/etc/q.conf"},
        TPathCase{"xdg_config_home", std::nullopt, "/cfg", "/cfg/quillet/quillet.conf"},
        TPathCase{"home_config", std::nullopt, std::nullopt, "~/.config/quillet/quillet.conf"},
        TPathCase{"empty_quillet_config_ignored", "", "/cfg", "/cfg/quillet/quillet.conf"},
        TPathCase{"relative_xdg_ignored", std::nullopt, "cfg", "~/.config/quillet/quillet.conf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFixture, load_settings_reads_the_file_of_the_environment) {
    // With no variable set, LoadSettings reads the file under HOME/.config. Each later ScopedEnv
    // switches it to the file named by QUILLET_CONFIG, and a malformed file there makes it throw.
    std::filesystem::create_directories(Home() + "/.config/quillet");
    std::ofstream(Home() + "/.config/quillet/quillet.conf") << "[registry]\nuser = from-home\n";
    EXPECT_EQ(LoadSettings().registryUser, "from-home");

    ScopedEnv config("QUILLET_CONFIG", Write("[registry]\nuser = from-variable\n"));
    EXPECT_EQ(LoadSettings().registryUser, "from-variable");

    ScopedEnv broken("QUILLET_CONFIG", Write("broken\n"));
    EXPECT_THROW(LoadSettings(), SettingsError);
}

TEST_F(SettingsFixture, installed_settings_are_what_every_layer_reads) {
    TAgentSettings settings = LoadSettingsFile(Write("[dialog]\nprogram = stand-in\n"));
    InstallSettings(settings);
    EXPECT_EQ(Settings().dialogProgram, "stand-in");
    // Installing the defaults again leaves the global settings as the other tests expect them,
    // since Settings() reflects whatever was installed last.
    InstallSettings(LoadSettingsFile(scratch_ / "absent.conf"));
    EXPECT_EQ(Settings().dialogProgram, "zenity");
}

}  // namespace
