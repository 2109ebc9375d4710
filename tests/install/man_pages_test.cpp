#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "install/run.h"

namespace {

// The option names in a help text: a word starting with - or -- after a space, a comma, a
// bracket or the start of a line ("-h,--help", "[--loop]", "  --wav FILE").
std::set<std::string> OptionsOf(const std::string& help) {
    std::set<std::string> options;
    static const std::regex kOption(R"((^|[\s,\[|])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), kOption); it != std::sregex_iterator(); ++it)
        options.insert((*it)[2].str());
    return options;
}

// A man page's text with the font changes dropped and escaped minus signs as plain ones.
std::string PlainText(const std::string& roff) {
    std::string text = std::regex_replace(roff, std::regex(R"(\\f(\[[A-Z]*\]|[A-Z]))"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

bool Mentions(const std::string& text, const std::string& option) {
    const std::regex whole("(^|[^A-Za-z0-9-])" + option + "($|[^A-Za-z0-9-])");
    return std::regex_search(text, whole);
}

TEST(ManPages, EveryOptionThatHelpListsIsInThePage) {
    for (const char* program : {"kyv", "modplay"}) {
        SCOPED_TRACE(program);
        const auto help = installtest::Run(KYV_BINARY_DIR, std::string("./") + program + " --help");
        ASSERT_EQ(help.ExitCode, 0) << help.Output;
        const std::set<std::string> options = OptionsOf(help.Output);
        ASSERT_GE(options.size(), 5u) << help.Output;
        const std::string page = installtest::ReadText(std::string(KYV_MAN_DIR) + "/" + program + ".1");
        ASSERT_FALSE(page.empty()) << "no man page " << program << ".1";
        const std::string text = PlainText(page);
        for (const std::string& option : options) EXPECT_TRUE(Mentions(text, option)) << option << " is not in the page";
        // --version's copyright and licence lines make the page's COPYRIGHT section.
        const size_t copyright = text.find(".SH COPYRIGHT\nCopyright ");
        ASSERT_NE(copyright, std::string::npos) << page;
        EXPECT_NE(text.find("The kyv developers\n.PP\nMIT licence", copyright), std::string::npos) << page;
    }
}

// A build cannot go without its man pages: without help2man the configuration stops at once and
// says what to install, before anything is built.
TEST(ManPages, WithoutHelp2manTheBuildStopsAndSaysWhatToInstall) {
    const std::filesystem::path scratch = std::filesystem::path(KYV_BINARY_DIR) / "tests" / "install" / "no-help2man";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const auto configure = installtest::Run(
        scratch, std::string("'") + KYV_CMAKE_COMMAND + "' -S '" + KYV_SOURCE_DIR + "' -B build -G '" + KYV_CMAKE_GENERATOR +
                     "' -DKYV_TESTS=OFF -DKYV_BENCH=OFF -DHELP2MAN='" + scratch.string() + "/help2man'");
    EXPECT_NE(configure.ExitCode, 0) << configure.Output;
    const std::string output = std::regex_replace(configure.Output, std::regex(R"(\s+)"), " ");
    EXPECT_NE(output.find("help2man not found"), std::string::npos) << configure.Output;
    EXPECT_NE(output.find("Install the Debian package help2man."), std::string::npos) << configure.Output;
    EXPECT_EQ(output.find("Build files have been written"), std::string::npos) << "a build was set up all the same";
    std::filesystem::remove_all(scratch);
}

// The finder itself: what it takes for an option and what it leaves.
TEST(ManPages, OptionNamesAreFoundInTheShapesHelpTextsTake) {
    const std::set<std::string> found = OptionsOf(
        "Usage: modplay [OPTIONS] FILE [--loop]\n"
        "  -h,--help        this text\n"
        "  -V, --version    the version\n"
        "  --gus P,D        a 16-bit sound-card setting, e.g. --gus 220,1\n");
    EXPECT_EQ(found, (std::set<std::string>{"--loop", "-h", "--help", "-V", "--version", "--gus"}));
    EXPECT_TRUE(Mentions(PlainText("\\fB\\-\\-gus\\fR P,D"), "--gus"));
    EXPECT_FALSE(Mentions(PlainText("\\fB\\-\\-gusty\\fR"), "--gus"));
}

}  // namespace
