#pragma once
// vestriel-cmd run in a fresh home for one test: HOME and XDG_DATA_HOME in a temporary folder,
// a config.json of the test's choosing, and the output lines of one run.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace testing_support {

class CommandHome {
public:
    explicit CommandHome(std::string const& config_json = "{}");

    // The output lines for `input`, with `variables` set (NAME -> value) and the test
    // overrides of the outer environment removed.
    std::vector<std::string> run(std::string const& input, std::map<std::string, std::string> const& variables) const;

    std::filesystem::path const& folder() const { return m_folder.path(); }

private:
    TempFolder m_folder;
};

// `text` in single quotes for a shell.
std::string shell_quoted(std::string const& text);

}
