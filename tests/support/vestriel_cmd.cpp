/*
 * Runs the command-line binary with a temporary folder as its home, feeds it input from a file,
 * and splits its standard output into lines. shell_quoted keeps each path and value as one word in
 * that shell command.
 */
#include "support/vestriel_cmd.hpp"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

namespace testing_support {

// Each quote closes the quoted text, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string shell_quoted(std::string const& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

CommandHome::CommandHome(std::string const& config_json)
{
    std::filesystem::create_directories(m_folder.path() / "data/com.vestriel.app");
    std::ofstream(m_folder.path() / "data/com.vestriel.app/config.json") << config_json;
}

std::vector<std::string> CommandHome::run(std::string const& input, std::map<std::string, std::string> const& variables) const
{
    std::ofstream(m_folder.path() / "input") << input;
    // The -u options clear the outer environment's overrides before HOME, XDG_DATA_HOME and the
    // given variables are set.
    std::string command = "env -u VESTRIEL_OAUTH_BASE_GMAIL -u VESTRIEL_OAUTH_BASE_OUTLOOK -u VESTRIEL_IMAP_GMAIL -u VESTRIEL_IMAP_OUTLOOK"
                          " HOME="
        + shell_quoted(m_folder.path().string()) + " XDG_DATA_HOME=" + shell_quoted((m_folder.path() / "data").string());
    for (auto const& [name, value] : variables)
        command += " " + name + "=" + shell_quoted(value);
    command += " " VESTRIEL_BINARY_DIR "/vestriel-cmd < " + shell_quoted((m_folder.path() / "input").string());
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string line;
    char buffer[65536];
    // A line longer than the buffer arrives in several reads and is joined until its newline. A
    // last line without a newline is kept as well.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        line += buffer;
        if (line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    // A nonzero exit status fails the test, but the lines read are still returned. If popen fails,
    // the list is empty and nothing is checked.
    EXPECT_EQ(pclose(pipe), 0) << "vestriel-cmd ended abnormally";
    return lines;
}

}
