// The log line format, levels, the signal-safe path, and what the policy
// library relies on: the one process-wide object and the debug switch.
#include "Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Trace.h"
#include "vesk_rules.h"

namespace {

// The capture groups are: 1, the month name; 2, the file's base name; 3, the line number; 4, the
// optional ERROR: or WARNING: prefix; 5, the message. The date and time come first as dd/Mon/yyyy
// hh:mm:ss.
static const char *kLine =
    R"(^\d{2}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4} \d{2}:\d{2}:\d{2} \[([^\]]+):(\d+)\] (ERROR: |WARNING: )?(.*)$)";

// getline splits on '\n', and a final newline does not add an empty element, so the count equals
// the lines printed.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Directory parts are cut to the base name, and trailing newlines are dropped, so "two
// newlines\n\n" prints a single line. The signal path uses the same format. The 17 characters
// compared at the end are "dd/Mon/yyyy hh:mm".
TEST(Log, line_format_and_prefixes) {
  Log t;
  testing::internal::CaptureStdout();
  t.log(TRACE_WARNING, "src/main.cpp", 123, "disk %s", "full");
  t.log(TRACE_ERROR, "/abs/path/src/Flow.cpp", 7, "boom");
  t.log(TRACE_NORMAL, "NoSlash.cpp", 1, "two newlines\n\n");
  t.logFromSignal(TRACE_NORMAL, "src/main.cpp", 9, "Ok I am leaving now");
  std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 4u);

  // Each row gives the groups 2 to 5 that line i must produce.
  struct Expect {
    const char *file, *line, *prefix, *message;
  } expected[] = {{"main.cpp", "123", "WARNING: ", "disk full"},
                  {"Flow.cpp", "7", "ERROR: ", "boom"},
                  {"NoSlash.cpp", "1", "", "two newlines"},
                  {"main.cpp", "9", "", "Ok I am leaving now"}};
  std::regex re(kLine);
  for (size_t i = 0; i < out.size(); i++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out[i], m, re)) << out[i];
    EXPECT_EQ(m[2], expected[i].file);
    EXPECT_EQ(m[3], expected[i].line);
    EXPECT_EQ(m[4], expected[i].prefix);
    EXPECT_EQ(m[5], expected[i].message);
  }
  // Both paths print the same local time (same minute at least).
  EXPECT_EQ(out[0].substr(0, 17), out[3].substr(0, 17));
}

// The application's name for its log object.
TEST(Log, trace_is_the_applications_log_object) {
  Trace t;
  // A fresh Trace starts at TRACE_NORMAL and, like Log, caps a level of 10 at 9.
  EXPECT_EQ(t.getLevel(), TRACE_NORMAL);
  t.setLevel(10);
  EXPECT_EQ(t.getLevel(), 9);
  testing::internal::CaptureStdout();
  t.log(TRACE_WARNING, "src/main.cpp", 5, "%s", "traced");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" [main.cpp:5] WARNING: traced\n"),
            std::string::npos);
}

TEST(Log, levels) {
  Log t;
  t.setLevel(12);
  EXPECT_EQ(t.getLevel(), 9);
  t.setLevel(6);
  testing::internal::CaptureStdout();
  // At level 6, the ten calls for levels 0 to 9 print seven lines, so a message at exactly the set
  // level is printed.
  for (int level = 0; level <= 9; level++) t.log(level, "x.cpp", level, "level %d", level);
  std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 7u);  // 0..6
  EXPECT_NE(out.back().find("level 6"), std::string::npos);

  t.setLevel(0);  // silences everything, errors included
  testing::internal::CaptureStdout();
  t.log(TRACE_ERROR, "x.cpp", 1, "hidden");
  // The signal-safe path obeys the level too.
  t.logFromSignal(TRACE_ERROR, "x.cpp", 1, "hidden");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Log, long_message_is_cut_not_overrun) {
  Log t;
  std::string big(10000, 'a');
  testing::internal::CaptureStdout();
  t.log(TRACE_NORMAL, "x.cpp", 1, "%s", big.c_str());
  std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 1u);
  size_t start = out[0].find("] ") + 2;
  // Of the 10000 characters, the message after "] " keeps 4095.
  EXPECT_EQ(out[0].size() - start, 4095u);
}

// The message part of a captured line (what follows "[file:line] ").
std::string messageOf(const std::string &line) {
  // A line without "] " gives an empty message.
  size_t start = line.find("] ");
  return start == std::string::npos ? "" : line.substr(start + 2);
}

// The application keeps 4,095 characters of a message; the policy library
// 8,191, whether it is called directly or through the library's own code
// (its sources are built so that VESK_LOG keeps its limit).
TEST(Log, five_thousand_characters_through_each_log) {
  // 5000 characters lies between the application's limit of 4095 and the library's limit of 8191,
  // so the two paths must differ.
  const std::string text(5000, 'm');
  Log t;
  testing::internal::CaptureStdout();
  t.log(TRACE_NORMAL, "src/main.cpp", 1, "%s", text.c_str());
  t.policyLog(TRACE_NORMAL, "src/policy/Pool.cpp", 2, "%s", text.c_str());
  std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(messageOf(out[0]), text.substr(0, 4095));
  EXPECT_EQ(messageOf(out[1]), text);

  // Past its own limit a policy message is cut at 8,191 characters, and
  // the line at 8,591.
  const std::string huge(9000, 'h');
  testing::internal::CaptureStdout();
  t.policyLog(TRACE_NORMAL, "x.cpp", 3, "%s", huge.c_str());
  // With a 500-character file name, the header alone is over 500 characters. The 8591-character
  // line limit, not the message limit, then decides the length.
  t.policyLog(TRACE_WARNING, std::string(500, 'f').c_str(), 4, "%s", huge.c_str());
  out = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(messageOf(out[0]), huge.substr(0, 8191));
  EXPECT_EQ(out[1].size(), 8591u);

  // trace may already exist from another test, so it is made only once, and its level is reset so
  // that an earlier test's level does not hide the error.
  if (!trace) trace = new Log();
  trace->setLevel(TRACE_NORMAL);
  vesk_rule_manager *rm = rule_manager_create(nullptr, 16, 16);
  ASSERT_NE(rm, nullptr);
  // "/nonexistent/" is 13 characters and the rest 4987, so the path is 5000. The library's error
  // line must carry all of it, past the application's 4095.
  const std::string path = "/nonexistent/" + std::string(4987, 'p');
  ASSERT_EQ(path.size(), 5000u);
  testing::internal::CaptureStdout();
  rule_manager_load_rules(rm, path.c_str());
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("ERROR: Unable to open file " + path + " ["), std::string::npos)
      << line.size();
  rule_manager_destroy(rm);
}

// The file name has directories, so the line shows whether only the base name is kept.
std::string logLine(Log *t, int level, const char *text) {
  testing::internal::CaptureStdout();
  t->log(level, "src/Some/Dir/RuleManager.cpp", 123, "%s", text);
  return testing::internal::GetCapturedStdout();
}

TEST(Log, writes_base_name_line_prefix_and_strips_newlines) {
  Log t;
  std::string out = logLine(&t, 1, "careful\n\n");
  EXPECT_NE(out.find(" [RuleManager.cpp:123] WARNING: careful\n"), std::string::npos) << out;
  // The doubled newline must not survive into the output.
  EXPECT_EQ(out.find("careful\n\n"), std::string::npos);
  out = logLine(&t, 0, "broken");
  EXPECT_NE(out.find("] ERROR: broken\n"), std::string::npos) << out;
  out = logLine(&t, 2, "plain");
  EXPECT_NE(out.find(":123] plain\n"), std::string::npos) << out;
}

TEST(Log, filters_by_level_and_caps_it_at_nine) {
  Log t;
  // A fresh Log prints level 2, as the test above shows, but not level 3.
  EXPECT_EQ(logLine(&t, 3, "debug"), "");
  t.setLevel(12);
  EXPECT_EQ(t.getLevel(), 9);
  EXPECT_NE(logLine(&t, 9, "deep"), "");
  t.setLevel(0);
  EXPECT_EQ(logLine(&t, 0, "silenced"), "");
}

TEST(Log, long_messages_are_cut_not_overrun) {
  Log t;
  std::string big(20000, 'x');
  std::string out = logLine(&t, 2, big.c_str());
  // 20000 characters through log still make one line under 8600 characters, ending in a newline.
  EXPECT_LT(out.size(), 8600u);
  EXPECT_EQ(out.back(), '\n');
}

// The policy library has no log of its own: what it says goes to the log
// the program set up, at that log's level.
TEST(Log, policy_library_writes_to_the_process_log) {
  // An unopenable rules file is used to make the library write an error line.
  if (!trace) trace = new Log();
  vesk_rule_manager *rm = rule_manager_create(nullptr, 16, 16);
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(Log::instance(), trace);
  trace->setLevel(0);
  testing::internal::CaptureStdout();
  // An unopenable file gives -1, and at level 0 even its error line is silent.
  EXPECT_EQ(rule_manager_load_rules(rm, "/nonexistent/rules.json"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  trace->setLevel(TRACE_NORMAL);
  testing::internal::CaptureStdout();
  EXPECT_EQ(rule_manager_load_rules(rm, "/nonexistent/rules.json"), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("] ERROR: Unable to open file /nonexistent/rules.json"), std::string::npos)
      << out;
  rule_manager_destroy(rm);
}

TEST(Log, one_process_wide_object_raised_by_set_debug) {
  // Repeated calls give the same object, which is the global trace, so rule_manager_set_debug
  // raising trace is seen through Log::instance().
  EXPECT_EQ(Log::instance(), Log::instance());
  EXPECT_EQ(trace, Log::instance());
  rule_manager_set_debug();
  EXPECT_EQ(Log::instance()->getLevel(), 9);
}

}  // namespace
