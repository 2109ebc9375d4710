#include <gtest/gtest.h>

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
        EXPECT_NE(text.find("The kyv developers\nMIT licence", copyright), std::string::npos) << page;
    }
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
