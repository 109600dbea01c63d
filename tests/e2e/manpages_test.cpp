// The man pages and the bash completion against the programs' own --help: every option a help
// text shows must be in the man page (in its command's section, for fieldfile) and be offered by
// the completion, which is run here in bash as the shell runs it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::read_file;
using fld::test::run_program;
using fld::test::TempDir;

const std::string kSource = TEST_SOURCE_DIR "/..";
// Kept by hand: the tests below check the sections and completions of these commands only, so a
// new command must be added here to be covered.
const std::vector<std::string> kCommands = {"ls",    "info", "select", "diff",  "dump",
                                            "check", "make", "export", "import"};

// The options a help text names: words that begin with - or -- and a letter.
std::set<std::string> options_in(const std::string& help) {
  // The first group takes the character before the option, so the hyphen inside a word such as
  // no-progress starts no match. A letter must follow the dashes, which leaves out a bare --. The
  // iterators refer to this object, so it has to outlive them.
  static const std::regex option("(^|[^A-Za-z0-9_-])(--?[a-z][a-z0-9-]*)");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[2].str());
  return found;
}

// A man page as it reads: roff's \- is a minus.
std::string man_text(const std::string& page) {
  // Nothing else in the source is changed: the .SS lines that section() searches for stay in the
  // text.
  return std::regex_replace(read_file(kSource + "/man/" + page), std::regex(R"(\\-)"), "-");
}

// Matches whole words: --max is not found in --max-words, because a hyphen may not follow. The
// option is pasted into the pattern unescaped, so it must hold no regex characters; the callers
// pass letters, digits, hyphens and spaces.
bool names(const std::string& text, const std::string& option) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9_-])" + option + "($|[^A-Za-z0-9_-])"));
}

// The section of a fieldfile command in its man page, from its .SS line to the next section.
std::string section(const std::string& text, const std::string& command) {
  // The newline ties the match to the start of a line, and the space after the name keeps a
  // command from matching a longer one that begins with it.
  const std::size_t at = text.find("\n.SS " + command + " ");
  if (at == std::string::npos) return "";
  // Starts one past the newline of the heading, so as not to find the heading itself. Both .SS and
  // .SH end the section; for the last one end is npos, and substr takes the rest of the text.
  const std::size_t end = text.find("\n.S", at + 1);
  return text.substr(at, end - at);
}

// What the completion offers for the words typed so far, the last one being completed.
std::vector<std::string> completions(const std::string& program,
                                     const std::vector<std::string>& words,
                                     const std::string& dir = "/") {
  // Sets up what bash gives a completion function: the words in COMP_WORDS and the index of the
  // current one in COMP_CWORD, 1 for {"pillar", "-"}. The function must be named _ and the
  // program. Words go in single quotes, so they may hold spaces but no single quote, and there
  // must be at least one.
  std::string script = "source '" + kSource + "/tools/completions/" + program + "'\nCOMP_WORDS=(";
  for (const std::string& w : words) script += "'" + w + "' ";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n_" + program +
            "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const auto r = run_program("/bin/bash", dir, {"bash", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t eol = r.out.find('\n', at);
    // With no replies printf still prints one empty line, which is dropped here so that the result
    // is an empty vector. The loop relies on the final newline that printf writes.
    if (eol > at) lines.push_back(r.out.substr(at, eol - at));
    at = eol + 1;
  }
  return lines;
}

bool offers(const std::vector<std::string>& got, const std::string& word) {
  for (const std::string& g : got)
    if (g == word) return true;
  return false;
}

TEST(ManPages, EveryPillarOptionIsDocumentedAndCompleted) {
  TempDir dir;
  const auto help = fld::test::run_pillar(dir.path(), {"--help"});
  ASSERT_EQ(help.status, 0);
  const std::set<std::string> opts = options_in(help.out);
  // Keeps the loop below from passing with nothing to check, should the help text change into a
  // form that options_in() does not recognise.
  ASSERT_GE(opts.size(), 5u);
  const std::string man = man_text("pillar.1");
  const auto offered = completions("pillar", {"pillar", "-"});
  for (const std::string& o : opts) {
    SCOPED_TRACE(o);
    EXPECT_TRUE(names(man, o)) << "not in pillar.1";
    EXPECT_TRUE(offers(offered, o)) << "not completed";
  }
}

TEST(ManPages, EveryFieldfileOptionIsDocumentedInItsSectionAndCompleted) {
  TempDir dir;
  const std::string man = man_text("fieldfile.1");
  const auto top = fld::test::run_fieldfile(dir.path(), {"--help"});
  ASSERT_EQ(top.status, 0);
  const auto commands = completions("fieldfile", {"fieldfile", ""});
  for (const std::string& c : kCommands) EXPECT_TRUE(offers(commands, c)) << c;
  // Options of the top help text belong to no single command, so they may stand anywhere in the
  // page.
  for (const std::string& o : options_in(top.out)) EXPECT_TRUE(names(man, o)) << o;
  for (const std::string& c : kCommands) {
    const auto help = fld::test::run_fieldfile(dir.path(), {c, "--help"});
    ASSERT_EQ(help.status, 0) << c;
    EXPECT_TRUE(names(top.out, "fieldfile " + c)) << c;
    const std::string text = section(man, c);
    EXPECT_NE(text, "") << "no section for " << c;
    // The x fills the place of an input name, so that the word being completed, --, comes after an
    // operand.
    const auto offered = completions("fieldfile", {"fieldfile", c, "x", "--"});
    const std::set<std::string> opts = options_in(help.out);
    for (const std::string& o : opts) {
      SCOPED_TRACE(c + " " + o);
      // Only --help may be described once for the whole page; any other option has to be in the
      // section of its own command.
      EXPECT_TRUE(names(text, o) || (o == "--help" && names(man, o))) << "not in its section";
      EXPECT_TRUE(offers(offered, o)) << "not completed";
    }
  }
}

TEST(ManPages, CompletionOffersValuesAndFileNames) {
  TempDir dir;
  // The space shows whether a name stays one reply: split at spaces, it would come back as two
  // lines.
  fld::test::write_file(dir.file("era five.fld"), "");
  fld::test::write_file(dir.file("era.col"), "");
  EXPECT_EQ(completions("fieldfile", {"fieldfile", "sel"}), std::vector<std::string>{"select"});
  EXPECT_EQ(completions("fieldfile", {"fieldfile", "select", "in", "--text-pairs", ""}),
            (std::vector<std::string>{"keep", "drop"}));
  EXPECT_EQ(completions("fieldfile", {"fieldfile", "export", "in", "--grid", "g"}),
            std::vector<std::string>{"gaussian"});
  EXPECT_EQ(completions("fieldfile", {"fieldfile", "info", "era"}, dir.path()),
            (std::vector<std::string>{"era five.fld", "era.col"}));
  // Run where files exist, so that falling back to file names for a value that has no fixed
  // choices would show up as replies.
  EXPECT_EQ(completions("fieldfile", {"fieldfile", "select", "in", "--step", ""}, dir.path()),
            std::vector<std::string>{});
  EXPECT_EQ(completions("pillar", {"pillar", "--max-w"}), std::vector<std::string>{"--max-words"});
  // After -- a word with a dash is a file name, no longer an option, and no file here begins with
  // one.
  EXPECT_EQ(completions("pillar", {"pillar", "--", "-"}, dir.path()), std::vector<std::string>{});
  EXPECT_EQ(completions("pillar", {"pillar", "era.c"}, dir.path()),
            std::vector<std::string>{"era.col"});
}

TEST(ManPages, RenderWithoutWarnings) {
  for (const char* page : {"pillar.1", "fieldfile.1"}) {
    // -ww turns on all warnings and -z drops the formatted page, so with 2>&1 the output holds
    // nothing but groff's messages. Status 77 is this script's own sign that groff is absent, told
    // apart from a failure of groff.
    const auto r = run_program("/bin/sh", "/",
                               {"sh", "-c",
                                "command -v groff >/dev/null || exit 77; groff -man -ww -z '" +
                                    kSource + "/man/" + page + "' 2>&1"});
    if (r.status == 77) GTEST_SKIP() << "groff not found (install groff)";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << page;
  }
}

}  // namespace
