/*
 * Checks the configuration loader from text to merged result: parse_config must accept or reject a
 * whole document, load_config overlays a user file on a system file leaf by leaf and drops any
 * file that cannot be read or parsed, and frontend_config turns the merged AppConfig into the JSON
 * handed to the interface. Each case writes its files into a fresh temporary directory, so a load
 * sees only what that case wrote.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/config.hpp"
#include "config.hpp"
#include "platform/json_writer.hpp"

using namespace app::config;

namespace {

// Owns a uniquely named directory for one test; mkdtemp replaces the six X characters in the
// pattern buffer and creates the directory, and the destructor removes it with everything written
// into it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/vestriel-config-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::filesystem::path write(std::string const& name, std::string_view content) const
    {
        auto path = m_path / name;
        // Binary mode writes the bytes exactly, so a byte-order mark or a lone \xF6 byte reaches
        // the file unchanged; the temporary stream closes at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}

TEST(ConfigParse, RejectsTheWholeFileForAnyFault)
{
    struct Case {
        char const* name;
        std::string_view text;
        char const* complaint_part; // empty: accepted
    };
    // Unknown keys and null leaves are tolerated, and a section may be a positional array when it
    // has both fields: the two-element organization array parses, the one-element one fails with
    // length 1.
    constexpr Case kCases[] = {
        { "empty object", "{}", "" },
        { "every section", R"({"backend":{"mode":"pod","api_url":"u","runpod_endpoint_id":"e","runpod_api_key":"k","api_key":"a"},"oauth":{"microsoft_client_id":"m","gmail_client_id":"g","gmail_client_secret":"s"},"organization":{"name":"n","subtitle":"t"},"features":{"ner_enabled":true}})", "" },
        { "unknown keys at both levels", R"({"extra":[1,{"x":null}],"backend":{"other":5}})", "" },
        { "null leaves", R"({"backend":{"mode":null},"features":{"ner_enabled":null}})", "" },
        { "section as positional array", R"({"organization":["n","t"]})", "" },
        { "byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark" },
        { "duplicate top-level key", R"({"backend":{},"backend":{}})", "duplicate field `backend`" },
        { "duplicate leaf", R"({"backend":{"mode":"a","mode":"b"}})", "duplicate field `mode`" },
        { "trailing content", R"({} x)", "syntax error" },
        { "section given as null", R"({"backend":null})", "invalid type: null, expected struct BackendConfig" },
        { "section of wrong type", R"({"oauth":"x"})", "expected struct OAuthClientsConfig" },
        { "number where a text belongs", R"({"organization":{"name":5}})", "invalid type: integer `5`, expected a string" },
        { "flag given as a string", R"({"features":{"ner_enabled":"true"}})", "expected a boolean" },
        { "whole file not an object", "42", "expected struct AppConfig" },
        { "positional section too short", R"({"organization":["n"]})", "invalid length 1, expected struct OrgConfig with 2 elements" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_config(c.text);
        // An accepted case prints the parser's complaint if it fails; for a rejected one only the
        // listed fragment has to appear somewhere in the error text.
        if (std::string_view(c.complaint_part).empty()) {
            EXPECT_TRUE(parsed.has_value()) << parsed.error();
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_NE(parsed.error().find(c.complaint_part), std::string::npos) << parsed.error();
        }
    }
}

TEST(ConfigMerge, OverlaysLeafByLeaf)
{
    struct Case {
        char const* name;
        char const* system;
        char const* user;
        char const* expected;
    };
    // A null user leaf leaves the system value in place, while an empty string or false replaces
    // it; a file that fails to parse contributes nothing, not even its valid sections.
    constexpr Case kCases[] = {
        { "a leaf the user leaves out keeps the system value", R"({"organization":{"name":"A","subtitle":"B"}})", R"({"organization":{"name":"C"}})", R"({"organization":{"name":"C","subtitle":"B"}})" },
        { "an empty text replaces a non-empty one", R"({"backend":{"api_url":"https://x"}})", R"({"backend":{"api_url":""}})", R"({"backend":{"api_url":""}})" },
        { "null is unset", R"({"features":{"ner_enabled":true}})", R"({"features":{"ner_enabled":null}})", R"({"features":{"ner_enabled":true}})" },
        { "false replaces true", R"({"features":{"ner_enabled":true}})", R"({"features":{"ner_enabled":false}})", R"({"features":{"ner_enabled":false}})" },
        { "sections merge independently", R"({"backend":{"mode":"pod"},"oauth":{"gmail_client_id":"g"}})", R"({"oauth":{"microsoft_client_id":"m"}})", R"({"backend":{"mode":"pod"},"oauth":{"gmail_client_id":"g","microsoft_client_id":"m"}})" },
        { "a bad user file is ignored whole", R"({"features":{"ner_enabled":true}})", R"({"organization":{"name":"C"},"features":{"ner_enabled":"yes"}})", R"({"features":{"ner_enabled":true}})" },
        { "a bad system file is ignored whole", R"({"organization":{"name":"A"},"x":)", R"({"organization":{"subtitle":"B"}})", R"({"organization":{"subtitle":"B"}})" },
        { "a user file with a byte-order mark is ignored", R"({"organization":{"name":"A"}})", "\xEF\xBB\xBF{\"organization\":{\"name\":\"C\"}}", R"({"organization":{"name":"A"}})" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ConfigPaths paths { dir.write("system.json", c.system), dir.write("user.json", c.user) };
        // The expected side is parsed too, so the comparison is between AppConfig values, not
        // between JSON spellings.
        EXPECT_EQ(load_config(paths), parse_config(c.expected).value());
    }
}

TEST(ConfigLoad, UnreadableFilesAreIgnored)
{
    TempDir dir;
    auto valid = dir.write("valid.json", R"({"organization":{"name":"A"}})");
    // A missing path, a directory and a file whose bytes are not valid UTF-8 all load as nothing
    // rather than as an error.
    EXPECT_FALSE(load_config_file(dir.path() / "missing.json"));
    EXPECT_FALSE(load_config_file(dir.path()));                                   // a directory
    EXPECT_FALSE(load_config_file(dir.write("latin1.json", "{\"organization\":{\"name\":\"Z\xF6\"}}")));
    EXPECT_TRUE(load_config_file(valid));

    // No user file (no home): only the system file counts.
    auto config = load_config(ConfigPaths { valid, std::nullopt });
    EXPECT_EQ(config.organization.name, "A");
    // With neither file present the merge is a default-constructed AppConfig.
    EXPECT_EQ(load_config(ConfigPaths { dir.path() / "none.json", dir.path() / "none2.json" }), AppConfig {});
}

TEST(FrontendConfig, DefaultsAndCopiesInKeyOrder)
{
    AppConfig none;
    // With nothing set, backend_mode and api_url get fixed defaults and every other key is null,
    // written in the order shown.
    EXPECT_EQ(platform::json::to_json_text(cmd::frontend_config(none)),
        R"({"backend_mode":"pod","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":null,"runpod_api_key":null,"api_key":null,"org_name":null,"org_subtitle":null})");

    // Values are copied as given, so an empty mode or org name stays empty and the subtitle keeps
    // its spaces, but an empty api_url falls back to the default URL.
    AppConfig set = *parse_config(R"({"backend":{"mode":"","api_url":"","runpod_endpoint_id":"e","runpod_api_key":"rk","api_key":"k"},"organization":{"name":"","subtitle":" S "}})");
    EXPECT_EQ(platform::json::to_json_text(cmd::frontend_config(set)),
        R"({"backend_mode":"","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":"e","runpod_api_key":"rk","api_key":"k","org_name":"","org_subtitle":" S "})");

    AppConfig other = *parse_config(R"({"backend":{"mode":"serverless","api_url":"https://api.example/v2"}})");
    auto frontend = cmd::frontend_config(other);
    EXPECT_EQ(frontend.backend_mode, "serverless");
    EXPECT_EQ(frontend.api_url, "https://api.example/v2");
}
